// The segment processor splitting one ranged body among file pieces, for any
// pieces (gaps, any order, absurd offsets, missing processors), any body
// length, any block sizes and a repeated attempt that resumes after the bytes
// the pieces keep: the resume point lies within the range and tells no piece
// to keep more than it holds, and each piece receives exactly its bytes after
// that point, in order, and nothing outside them; without a range every piece
// receives the whole body. Some pieces are resource files that install what
// they receive: such a file is installed exactly when its bytes are a stream
// the gzip grammar reads whole, with the content that reading gives, and
// otherwise the file that was there stays.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "QVLauncher/cdn/CDNResourceDataProcessor.h"
#include "QVLauncher/download/SegmentDownloadDataProcessor.h"
#include "QVLauncher/util/Gunzip.h"
#include "QVLauncher/util/Utility.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

class RecordingProcessor : public DownloadDataProcessor {
public:
    RecordingProcessor(const DownloadTaskInfo& task, bool refuses) : DownloadDataProcessor(task), m_refuses(refuses) {}

    bool BeginData(uint32_t) override {
        m_received.clear();
        ++m_begins;
        return true;
    }
    bool EndData() override {
        ++m_ends;
        return true;
    }
    bool WriteData(const char* data, int32_t count) override {
        FUZZ_CHECK(count > 0 && count <= 1024);
        m_received.append(data, static_cast<size_t>(count));
        return !m_refuses;
    }
    bool GetTextData(std::string& out) override {
        out = m_received;
        return true;
    }
    uint64_t GetKeptBytes() override { return m_kept; }
    void SetResumePoint(uint64_t count) override { m_resumePoint = count; }

    std::string m_received;
    int m_begins = 0;
    int m_ends = 0;
    bool m_refuses;
    uint64_t m_kept = 0;
    uint64_t m_resumePoint = 0;
};

constexpr char kInstalled[] = "the installed file";

// A piece's bytes within the body, [begin, end); false when they cannot be
// told (the numbers overflow).
bool RangeOf(const DownloadTaskInfo& task, const SegmentDownloadTaskInfo& segment, int64_t& begin, int64_t& end) {
    if (segment.rangeStart < 0) {
        begin = 0;
    } else if (__builtin_sub_overflow(task.offset, segment.rangeStart, &begin)) {
        return false;
    }
    return !__builtin_add_overflow(begin, static_cast<int64_t>(task.size), &end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        const std::string path = FuzzTempFolder() + "segment/";
        CreateFolderTree(path);
        return path;
    }();
    EmptyFolder(folder);
    FuzzInput input(data, size);
    const uint8_t shape = input.Byte();
    const size_t pieceCount = shape % 9;
    const bool wholeResource = (shape & 0x80) != 0;

    SegmentDownloadTaskInfo segment;
    segment.url = "http://127.0.0.1/qv_game.qvpkg";
    segment.rangeStart = wholeResource ? -1 : static_cast<int64_t>(input.Integer<uint32_t>());

    std::vector<std::unique_ptr<RecordingProcessor>> owned;
    std::vector<std::unique_ptr<CDNResourceDataProcessor>> files;
    std::vector<DownloadDataProcessor*> children;
    int64_t next = segment.rangeStart < 0 ? 0 : segment.rangeStart;
    for (size_t i = 0; i < pieceCount; ++i) {
        const uint8_t kind = input.Byte();
        DownloadTaskInfo task;
        task.url = segment.url;
        task.name = "piece" + std::to_string(i);
        if ((kind & 3) == 0) {
            task.offset = input.Integer<int64_t>();  // anything at all
        } else if ((kind & 3) == 1) {
            task.offset = next + input.Byte();  // after a gap
        } else {
            task.offset = next;  // adjacent, as segment planning builds them
        }
        task.size = (kind & 4) != 0 ? input.Integer<uint32_t>() : input.Integer<uint16_t>() % 2048;
        if (task.offset >= 0 && task.offset <= INT64_MAX / 2) next = task.offset + task.size;
        if ((kind & 0x70) == 0x70) {
            children.push_back(nullptr);
            continue;
        }
        if ((kind & 0x70) == 0x50) {
            // A resource file of the game, installed where it was before.
            files.push_back(std::make_unique<CDNResourceDataProcessor>(task));
            files.back()->SetRootFolder(folder);
            FUZZ_CHECK(WriteFileBytes(files.back()->GetTargetPath(), kInstalled));
            children.push_back(files.back().get());
            continue;
        }
        owned.push_back(std::make_unique<RecordingProcessor>(task, (kind & 0x78) == 0x68));
        // A piece keeps all its bytes, or some, or none.
        const uint8_t keep = input.Byte();
        owned.back()->m_kept = keep >= 0xC0 ? task.size : keep * 16u;
        children.push_back(owned.back().get());
    }
    const uint32_t seed = input.Integer<uint32_t>();
    const size_t restartAt = input.Integer<uint16_t>();
    const std::string body = input.Rest();
    if (!wholeResource) segment.rangeLength = static_cast<uint32_t>(body.size());

    SegmentDownloadDataProcessor processor(segment, children);
    // A file refuses the rest of its bytes once they did not install.
    bool anyRefusal = !files.empty();
    for (const auto& child : owned) anyRefusal = anyRefusal || child->m_refuses;

    // Block sizes from a small generator; a first attempt that breaks off at
    // `restartAt`, then a whole second attempt.
    uint32_t state = seed | 1;
    auto blockSize = [&state]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return 1 + state % 1024;
    };
    auto feed = [&](size_t from, size_t limit) {
        bool all = true;
        for (size_t at = from; at < limit;) {
            const size_t count = std::min<size_t>(blockSize(), limit - at);
            all = processor.WriteData(body.data() + at, static_cast<int32_t>(count)) && all;
            at += count;
        }
        return all;
    };
    FUZZ_CHECK(processor.BeginData(static_cast<uint32_t>(body.size())));
    feed(0, std::min(restartAt, body.size()));
    // The recording pieces always end well; a file ends well when it installed.
    FUZZ_CHECK(processor.EndData() || !files.empty());
    // The second attempt resumes, as the request runs it.
    const uint64_t kept = wholeResource ? 0 : processor.GetKeptBytes();
    FUZZ_CHECK(kept <= body.size());
    if (!wholeResource) processor.SetResumePoint(kept);
    FUZZ_CHECK(processor.BeginData(static_cast<uint32_t>(body.size() - kept)));
    const bool written = feed(static_cast<size_t>(kept), body.size());
    if (!anyRefusal) FUZZ_CHECK(written);

    // Each piece's bytes within the body, [from, to). Pieces that overlap
    // are not made by segment planning and only have to stay within their
    // own bytes.
    const int64_t length = static_cast<int64_t>(body.size());
    struct Span {
        int64_t from = 0, to = 0;
    };
    // The recording pieces first, then the files (which overlap them too).
    std::vector<Span> spans;
    auto addSpan = [&](const DownloadTaskInfo& task) {
        int64_t begin = 0, end = 0;
        Span span;
        if (RangeOf(task, segment, begin, end)) {
            span.from = std::clamp<int64_t>(begin, static_cast<int64_t>(kept), std::max<int64_t>(length, kept));
            span.to = std::clamp<int64_t>(end, static_cast<int64_t>(kept), std::max<int64_t>(length, kept));
        }
        spans.push_back(span);
    };
    for (const auto& child : owned) addSpan(child->GetTaskInfo());
    for (const auto& file : files) addSpan(file->GetTaskInfo());
    for (size_t i = 0; i < owned.size(); ++i) {
        const RecordingProcessor& child = *owned[i];
        FUZZ_CHECK(child.m_begins == 2 && child.m_ends == 1);
        FUZZ_CHECK(child.m_resumePoint <= std::min<uint64_t>(child.m_kept, child.GetTaskInfo().size));
        if (wholeResource) {
            FUZZ_CHECK(child.m_received == body);
            continue;
        }
        const Span& span = spans[i];
        const std::string expected = body.substr(static_cast<size_t>(span.from), static_cast<size_t>(span.to - span.from));
        bool overlaps = false;
        for (size_t j = 0; j < spans.size(); ++j)
            overlaps = overlaps || (j != i && spans[j].from < span.to && span.from < spans[j].to);
        if (overlaps) {
            FUZZ_CHECK(child.m_received.size() <= expected.size());
        } else {
            FUZZ_CHECK(child.m_received == expected);
        }
    }
    FUZZ_CHECK(processor.EndData() || !files.empty());

    // A file whose bytes lie inside the body, on their own, received them all
    // in one attempt at least: installed exactly when the grammar reads them
    // whole. Whatever else happened, no other content was installed.
    for (const auto& file : files) {
        const DownloadTaskInfo& task = file->GetTaskInfo();
        std::string installed;
        FUZZ_CHECK(ReadFileBytes(file->GetTargetPath(), installed));
        int64_t begin = 0, end = 0;
        bool alone = task.size > 0 && RangeOf(task, segment, begin, end) && begin >= 0 &&
                     end <= static_cast<int64_t>(body.size());
        for (const DownloadDataProcessor* other : children) {
            int64_t b = 0, e = 0;
            if (other == nullptr || other == file.get() || segment.rangeStart < 0) continue;
            if (!RangeOf(other->GetTaskInfo(), segment, b, e) || (b < end && begin < e)) alone = false;
        }
        if (!alone) continue;
        std::string content;
        const StreamReading reading =
            ReadGzipStream(std::string_view(body).substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)),
                           [&](std::string_view piece) {
                               content.append(piece);
                               return true;
                           });
        FUZZ_CHECK(installed == (reading.IsWhole() ? content : std::string(kInstalled)));
    }
    return 0;
}
