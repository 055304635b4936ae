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
// and synced; with the handled signals held back, each earlier file is kept
// aside as a hard link, a journal of the renames is written and synced beside
// the report, the temporary files are renamed over their targets, the folders
// synced and the devices written; when anything fails, or a signal arrives
// before the end, every target gets its earlier file back. Only then is the
// journal marked done and the earlier files removed. A run killed outright
// (or a power cut) leaves its journal and locks: the next run writing any of
// those outputs rolls the whole set back, so that it is all old or all new.
// Temporary files are removed when the run ends in any way (every signal that
// would end it included, with a message naming it); those of a run killed
// outright are removed by the next run writing the same output.

#include <sys/types.h>

#include <cstdint>
#include <functional>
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
// so that a second run writing the same output stops with a message. It is
// created whole under its name (never over a file already there), says what
// it is in its first line, and lists the run's temporary files, staging
// folder and commit journal with their inodes: a lock left by a run that was
// killed is known by its free flock, and only what it lists is removed (the
// journal rolled back first). A file of that name this program did not make
// is never opened for writing: the run stops with a message.
class OutputLock {
public:
    OutputLock() = default;
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;
    ~OutputLock() { Release(); }
    // target: the output's final path (after links). Throws OutputError.
    void Acquire(const std::string& target, const std::string& what, const std::string& display);
    // Lists path (kind: "temp", "staging", "journal") as this run's.
    void Record(const char* kind, const std::string& path);
    // The lock file and its folder synced.
    void Sync();
    void Release();

private:
    int fd_ = -1;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    bool writable_ = false;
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
    dev_t tempDev_ = 0;
    ino_t tempIno_ = 0;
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
    // lock. own, when given, tells the names of this program's files: those
    // of an earlier run that this run does not write are removed at the
    // commit, so that the folder holds one run. Throws OutputError.
    void Check(const std::string& path, const std::string& what, const std::vector<std::string>& names,
               std::function<bool(const std::string&)> own = nullptr);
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
    std::function<bool(const std::string&)> own_;
    OutputLock lock_;
    std::mutex putting_;
};

// An unnamed read-write file in folder (the temporary folder when empty),
// gone when closed; -1 with errno set when none can be made.
int OpenSpoolFile(const std::string& folder = "");

// Puts every given output in place, all or none. Throws OutputError (all
// abandoned, every target as it was before).
void CommitTogether(const std::vector<OutputFile*>& files, const std::vector<StagedFolder*>& folders = {});

// Before anything is opened: a standard descriptor (0-2) that is closed is
// held by /dev/null, so that no file takes its number, and /dev/stdout (or
// /dev/fd/1) then names no output but a message.
void ReserveStandardDescriptors();

// For a program that ends after its run (the command line): once a commit
// has put the outputs in place, a handled signal no longer ends the process,
// which goes on to say "saved" and exit 0. Without it a signal noted during
// the commit's last steps is acted on when the commit returns.
void HoldSignalsAfterCommit();

// The system's reason for err, with what to do where that helps (the
// descriptors ran out, the limit on a file's size was reached).
std::string WriteFailureReason(int err);

// For tests: the commit's renames fail after n more have been made (EIO); a
// negative n ends that.
void FailCommitRenamesAfter(std::int32_t n);
// For tests: f (when not null) is called after each of the commit's renames.
void CallAfterCommitRenames(void (*f)());
// For tests: f (when not null) is called at each step of a commit, with its
// number from 1: the journal written, each rename, the devices written, the
// journal marked done, the earlier files removed, the journal removed.
void CallAtCommitSteps(void (*f)(int step));

}  // namespace polychoric
