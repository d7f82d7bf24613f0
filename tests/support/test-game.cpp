// A stand-in for the game executable: appends what it was started with to a
// record file and ends. The record goes to $QV_TEST_GAME_RECORD, or to
// "test_game_record.txt" in the working folder when that is not set.
//
// Record of one start:
//   cwd=<working folder>
//   argc=<count>
//   arg=<each argument after the program, one per line>
//   end
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    char cwd[4096] = {};
    if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
    const char* target = std::getenv("QV_TEST_GAME_RECORD");
    std::string path = target != nullptr && *target != '\0' ? target : std::string(cwd) + "/test_game_record.txt";

    std::string record = std::string("cwd=") + cwd + "\nargc=" + std::to_string(argc - 1) + "\n";
    for (int i = 1; i < argc; ++i) record += std::string("arg=") + argv[i] + "\n";
    record += "end\n";

    // One append of the whole record, so a reader never sees half of it.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    const bool written = write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    return close(fd) == 0 && written ? 0 : 1;
}
