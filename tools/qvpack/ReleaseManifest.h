// The CDN manifest of a release as the publisher sees it: one eight-field line
// per file (key=hash=version=offset=size=type=sha256=length), read with the launcher's own
// grammar and written in ordinal key order.
//
// Layout on the CDN (the launcher cuts the manifest address twice at "/" to
// find the base):
//   <base>/<channel>/version.txt
//   <base>/<version>/qv_game.qvpkg
//
// Stateless helpers; any thread.
#pragma once

#include <string>
#include <vector>

#include "QVLauncher/resources/ResourceConfigInfo.h"

// "launcher" in any letter case marks a launcher file, as the launcher reads it.
bool IsLauncherEntry(const ResoureConfigInfo& entry);

// Reads a manifest file the way the launcher turns downloaded bytes into text
// (byte-order mark dropped, UTF-8 or ANSI) and parses it. False with `error`
// when the file cannot be read or does not parse.
bool ReadReleaseManifest(const std::string& path, std::vector<ResoureConfigInfo>& entries,
                         std::string& error);

// The manifest text: the entries sorted by key (ordinal UTF-16 order, game
// files before launcher files on equal keys), one line each, CR LF endings:
// key=hash=version=offset=size=type=sha256=length, type "launcher" or "0".
// An entry without a SHA-256 ends after the size (game file) or the type.
std::string FormatReleaseManifest(std::vector<ResoureConfigInfo> entries);

// The folder that holds the version folders for a manifest at `manifestPath`:
// the absolute path cut twice at "/", with a trailing "/".
std::string ReleaseBaseFolder(const std::string& manifestPath);

// Path of the package an entry points into, below `baseFolder`.
std::string PackagePath(const std::string& baseFolder, const std::string& version);

// A channel or version name usable as one folder on the CDN and as a manifest
// field: letters, digits, ".", "_", "-", not "." or "..".
bool IsValidReleaseName(const std::string& name);
