// Installing a downloaded gzip stream: for any bytes the installed file is
// either replaced by the complete result or left as it was, and no side file
// stays behind. Only what the stream grammar reads is installed: bytes that
// do not begin with a gzip member never are, and the content installed is
// exactly what the grammar's reading hands on. A good stream gives back
// exactly its data; one cut short is never taken as good, and one damaged
// after its header only when its data still comes out exactly right.
// Installing the same bytes from memory (small downloads; in one piece when
// the listed content is known) answers, fails for the same reason and writes
// exactly the same as from a file.
#include <zlib.h>

#include <filesystem>
#include <string>

#include "QVLauncher/util/Gunzip.h"
#include "QVLauncher/util/Signing.h"
#include "QVLauncher/util/Utility.h"
#include "tests/fuzz/FuzzSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr char kInstalled[] = "the installed file";
constexpr size_t kHeaderSize = 10;  // zlib writes no optional header fields

std::string Gzip(const std::string& data, int level) {
    z_stream stream{};
    FUZZ_CHECK(deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    FUZZ_CHECK(deflate(&stream, Z_FINISH) == Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        const std::string path = FuzzTempFolder() + "gunzip/";
        CreateFolderTree(path);
        return path;
    }();
    EmptyFolder(folder);
    const std::string source = folder + "piece.t";
    const std::string destination = folder + "data/file.pak";
    FUZZ_CHECK(WriteFileBytes(destination, kInstalled));

    FuzzInput input(data, size);
    const uint8_t mode = input.Byte();
    const uint16_t where = input.Integer<uint16_t>();
    const uint8_t mask = input.Byte();
    const std::string payload = input.Rest();

    enum { kRaw, kIntact, kCut, kDamaged } kind = static_cast<decltype(kind)>(mode % 4);
    std::string stream = payload;
    if (kind != kRaw) stream = Gzip(payload, (mode >> 2) % 10);
    const size_t tail = stream.size() - kHeaderSize;
    if (kind == kCut) stream.resize(kHeaderSize + where % tail);
    if (kind == kDamaged) stream[kHeaderSize + where % tail] ^= static_cast<char>(mask == 0 ? 1 : mask);
    FUZZ_CHECK(WriteFileBytes(source, stream));

    StreamSource fromSource;
    fromSource.path = source;
    const bool ok = InstallStream(fromSource, {destination, {}, false, false}).IsInstalled();
    std::string result;
    FUZZ_CHECK(ReadFileBytes(destination, result));
    // What the grammar reads of the stream.
    std::string read;
    const StreamReading reading = ReadGzipStream(stream, [&](std::string_view piece) {
        read.append(piece);
        return true;
    });
    FUZZ_CHECK(ok == reading.IsWhole());
    if (ok) FUZZ_CHECK(result == read && stream.size() >= 2 && stream.compare(0, 2, "\x1f\x8b") == 0);
    // What the manifest lists: nothing, the payload, or the payload with a
    // length one byte off.
    const int listing = (mode / 40) % 3;
    ExpectedContent expected;
    if (listing != 0) expected = {Sha256Hex(payload), static_cast<int64_t>(payload.size()) + (listing == 2 ? 1 : 0)};
    const std::string fromFile = folder + "from-file";
    const std::string fromMemory = folder + "from-memory";
    StreamSource inMemory;
    inMemory.bytes = stream;
    const InstallResult file = InstallStream(fromSource, {fromFile, expected, false, false});
    const InstallResult memory = InstallStream(inMemory, {fromMemory, expected, false, false});
    FUZZ_CHECK(memory.status == file.status && memory.error == file.error && memory.reason == file.reason);
    const bool fileOk = file.IsInstalled();
    FUZZ_CHECK(fileOk == (ok && (listing == 0 || (listing == 1 && result == payload))));
    if (fileOk) {
        std::string a, b;
        FUZZ_CHECK(ReadFileBytes(fromFile, a) && ReadFileBytes(fromMemory, b) && a == b);
    }
    FUZZ_CHECK(FileExists(fromMemory) == fileOk);
    if (!ok) FUZZ_CHECK(result == kInstalled);
    if (kind == kIntact) FUZZ_CHECK(ok && result == payload);
    if (kind == kCut) FUZZ_CHECK(!ok);
    // A damaged byte may be one the stream never reads (padding after the
    // last block); then the data must still be exactly right.
    if (kind == kDamaged && ok) FUZZ_CHECK(result == payload);
    for (const auto& entry : fs::directory_iterator(folder + "data/"))
        FUZZ_CHECK(entry.path().filename() == "file.pak");
    return 0;
}
