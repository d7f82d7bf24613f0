// The head of an HTTP answer as the download engine reads it, for any header
// lines and any range asked for: a body is read only for a 200, or for a 206
// that names exactly the range asked for when a range was asked for; numbers
// never wrap; a Content-Range matches one range at most.
#include <string>

#include "QVLauncher/download/HttpResponseHead.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

void CheckRangeMatching(const std::string& value, int64_t first, int64_t last) {
    if (ContentRangeMatches(value, first, last)) {
        FUZZ_CHECK(first >= 0 && last >= 0);
        FUZZ_CHECK(!ContentRangeMatches(value, first + 1, last));
        FUZZ_CHECK(!ContentRangeMatches(value, first, last + 1));
        FUZZ_CHECK(value.find('/') != std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const uint8_t flags = input.Byte();
    const bool ranged = (flags & 1) != 0;
    const bool followsRedirects = (flags & 2) != 0;
    // A range as the engine asks for one: a start and a length below 4 GiB.
    const int64_t first = static_cast<int64_t>(input.Integer<uint64_t>() >> 2);
    const int64_t last = first + static_cast<int64_t>(input.Integer<uint32_t>()) - 1;
    const std::string lines = input.Rest();

    // What the engine sends is always recognised.
    FUZZ_CHECK(ContentRangeMatches("bytes " + std::to_string(first) + "-" + std::to_string(last) + "/*", first,
                                   last) == (last >= 0));

    HttpResponseHead head;
    bool judged = false;
    size_t start = 0;
    while (start < lines.size() && !judged) {
        size_t end = lines.find('\n', start);
        end = end == std::string::npos ? lines.size() : end + 1;
        // A fresh copy per line, so that reading past it is caught.
        const std::string line = lines.substr(start, end - start);
        start = end;
        const bool endOfHead = head.ReadLine(line.data(), line.size());
        FUZZ_CHECK(head.status >= 0 && head.status <= 999);
        FUZZ_CHECK(head.contentLength >= -1);
        CheckRangeMatching(head.contentRange, first, last);
        if (!endOfHead || head.IsFollowedByAnotherHead(followsRedirects)) continue;

        judged = true;
        bool rangeRejected = false;
        const int result = JudgeResponseHead(head, ranged, first, last, rangeRejected);
        if (result == 200) {
            FUZZ_CHECK(head.status == 200 || head.status == 206);
            FUZZ_CHECK(!rangeRejected);
            if (ranged) FUZZ_CHECK(head.status == 206 && ContentRangeMatches(head.contentRange, first, last));
        } else if (rangeRejected) {
            FUZZ_CHECK(ranged && result == -3);
        } else {
            FUZZ_CHECK(result == head.status && result != 206);
        }
    }
    return 0;
}
