#pragma once
// The one way the program writes a file. An output is opened before any
// estimation, so that a bad path costs nothing: it is checked (not empty, not
// a folder, not a mount point, not immutable), locked against a second run
// writing it, and a unique temporary file is made beside the final path
// (after symbolic links). A device, a pipe or one of the process's own
// descriptors (/dev/stdout, /dev/fd/N) is written through as it is, never
// replaced; what goes there is held in an unnamed spool file until the
// commit, so that a failing run shows nothing there either.
//
// CommitTogether puts a run's outputs in place as one: all are written out
// and synced, the devices written, and then, with the handled signals held
// back, the temporary files are renamed over their targets; when a rename
// fails, the targets already replaced get their earlier files back.
// Temporary files are removed when the run ends in any way (SIGINT, SIGTERM,
// SIGHUP and a SIGPIPE sent by another process included); those of a run
// killed outright are removed by the next run writing the same output.

#include <sys/types.h>

#include <cstdint>
#include <mutex>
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

// Installs the clean-up handlers (once; a signal some front end already
// handles is left to it). A SIGPIPE from writing to a closed pipe never ends
// the process: the write fails with EPIPE instead.
void InstallOutputSignalHandlers();

// Held for a run's life beside an output (".NAME.lock", removed at the end),
// so that a second run writing the same output stops with a message.
class OutputLock {
public:
    OutputLock() = default;
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;
    ~OutputLock() { Release(); }
    // target: the output's final path (after links). Throws OutputError.
    void Acquire(const std::string& target, const std::string& what, const std::string& display);
    void Release();

private:
    int fd_ = -1;
    std::string path_;
};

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
    // Syncs the temporary file. Throws OutputError.
    void Flush();
    // This output alone put in place (CommitTogether of one).
    void Commit();
    void Abandon();
    const std::string& Path() const { return display_; }
    // Of the final path, taken when it was opened.
    const FileIdentity& Identity() const { return identity_; }
    // Written through (a device, a pipe, a descriptor), not replaced.
    bool Direct() const { return direct_; }
    // The folder of the final file ("" for a direct output).
    std::string Folder() const;

private:
    friend class Commitment;
    [[noreturn]] void fail(const char* verb, int err);
    int fd_ = -1;      // the temporary file, or the spool of a direct output
    int device_ = -1;  // a direct output's own descriptor
    bool direct_ = false;
    bool flushed_ = false;
    std::string display_, what_, target_, temp_;
    FileIdentity identity_;
    OutputLock lock_;
};

// A folder of many outputs (the plots): the files are staged in a hidden
// folder inside it and moved out by CommitTogether; the folder itself is made
// only when the first file is put, and removed again if the run fails.
class StagedFolder {
public:
    StagedFolder() = default;
    StagedFolder(const StagedFolder&) = delete;
    StagedFolder& operator=(const StagedFolder&) = delete;
    ~StagedFolder() { Abandon(); }

    // Before the estimation: the folder exists or can be made, is writable,
    // and none of names is a folder there; locks it. Creates nothing but the
    // lock. Throws OutputError.
    void Check(const std::string& path, const std::string& what, const std::vector<std::string>& names);
    // Stages one file of the folder (written whole, in place only at the
    // commit); from any thread.
    void Put(const std::string& name, const std::string& bytes, const std::string& what);
    // Removes what was staged and any folder made for it.
    void Abandon();
    const std::string& Path() const { return display_; }

private:
    friend class Commitment;
    void begin();
    [[noreturn]] void fail(const std::string& name, const std::string& what, int err);
    std::string display_, what_, folder_, staging_;
    std::vector<std::string> created_;  // folders made, outermost first
    std::vector<std::string> names_;    // staged, in order
    OutputLock lock_;
    std::mutex putting_;
};

// An unnamed read-write file in folder (the temporary folder when empty),
// gone when closed; -1 with errno set when none can be made.
int OpenSpoolFile(const std::string& folder = "");

// Puts every given output in place, all or none. Throws OutputError (all
// abandoned, every target as it was before).
void CommitTogether(const std::vector<OutputFile*>& files, const std::vector<StagedFolder*>& folders = {});

// For tests: the commit's renames fail after n more have been made (EIO); a
// negative n ends that.
void FailCommitRenamesAfter(std::int32_t n);
// For tests: f (when not null) is called after each of the commit's renames.
void CallAfterCommitRenames(void (*f)());

}  // namespace polychoric
