// The application icon in the sizes of the hicolor theme, embedded in the
// executable (generated from NewZelkLauncher/res/icons by cmake/EmbedIcons.cmake).
#pragma once

#include <cstddef>

struct EmbeddedIcon {
    int size;  // pixels of each side
    const unsigned char* png;
    std::size_t length;
};

extern const EmbeddedIcon kEmbeddedIcons[];
extern const int kEmbeddedIconCount;
