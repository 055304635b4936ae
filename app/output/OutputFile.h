#pragma once
// The one way the program writes a file. An output is opened before any
// estimation, so that a bad path costs nothing; a regular file is written to
// a unique temporary file beside the final path (after symbolic links),
// synced and renamed over it only when complete, keeping an existing file's
// permissions; a device or a pipe is written to directly. Temporary files are
// removed when the run ends in any way, SIGINT, SIGTERM and SIGHUP included.

#include <sys/types.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/FileIdentity.h"

namespace polychoric {

class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What path opens; false when the folder cannot be reached either.
bool IdentityOf(const std::string& path, FileIdentity& id);

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // abandons an output that was not committed

    // what names the output in messages ("report", "JSON file"). Throws
    // OutputError: "cannot create the report <path>: <reason>".
    void Open(const std::string& path, const std::string& what);
    bool IsOpen() const { return fd_ >= 0; }
    void Write(const std::string& bytes);  // throws OutputError
    // Syncs the temporary file; then Commit only renames. Throws OutputError.
    void Flush();
    void Commit();
    void Abandon();
    const std::string& Path() const { return display_; }
    // Of the final path, taken when it was opened.
    const FileIdentity& Identity() const { return identity_; }

private:
    [[noreturn]] void fail(const char* verb, int err);
    int fd_ = -1;
    bool direct_ = false;
    bool flushed_ = false;
    std::string display_, what_, target_, temp_;
    FileIdentity identity_;
};

// Creates the folder if needed and checks that files can be made in it.
// Throws OutputError.
void PrepareFolder(const std::string& path, const std::string& what);

}  // namespace polychoric
