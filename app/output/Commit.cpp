// The commit: every output of a run put in place together (see
// CommitTogether in OutputFile.h).
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "output/FileSystem.h"
#include "output/Journal.h"
#include "output/OutputFile.h"
#include "output/Records.h"
#include "output/SignalRegistry.h"

namespace polychoric {

namespace {

// The tests' hooks: renames left before one fails (-1: none fails), what is
// called after each rename, and at each step (numbered from 1).
std::atomic<std::int32_t> gRenamesLeft{-1};
std::atomic<void (*)()> gAfterRename{nullptr};
std::atomic<void (*)(int)> gAtStep{nullptr};
std::atomic<int> gStep{0};

void atStep() {
    const int step = gStep.fetch_add(1) + 1;
    if (void (*f)(int) = gAtStep.load()) f(step);
}

}  // namespace

void FailCommitRenamesAfter(std::int32_t n) { gRenamesLeft.store(n); }
void CallAtCommitSteps(void (*f)(int)) {
    gStep.store(0);
    gAtStep.store(f);
}
void CallAfterCommitRenames(void (*f)()) { gAfterRename.store(f); }

class Commitment {
public:
    Commitment(const std::vector<OutputFile*>& files, const std::vector<StagedFolder*>& folders)
        : files_(files), folders_(folders) {}

    void Run() {
        try {
            writeOut();
        } catch (...) {
            abandonAll();
            throw;
        }
        bool devices = false;
        for (const OutputFile* f : files_) devices = devices || (f->direct_ && f->fd_ >= 0);
        if (moves_.empty() && !devices) {
            finishAll();  // nothing to put in place (an output committed already)
            return;
        }
        std::string error;
        {
            Held held;
            error = prepare();
            if (error.empty()) error = moveAll();
            // Past this point the outputs are the new ones even if the process
            // dies; a signal from now on is only noted, and the run ends saved.
            if (error.empty()) gCommitted.store(true);
        }
        if (!error.empty()) {
            abandonAll();
            // Undone because of a signal: the run ends by it, every earlier file back.
            if (const int sig = gPending.exchange(0)) endBy(sig);
            throw OutputError(error);
        }
        finish();
        finishAll();
        if (!gHoldAfterCommit.load()) {
            // A process that goes on after its runs (the desktop program, R, Python) hears the signal now.
            gCommitted.store(false);
            if (const int sig = gPending.exchange(0)) endBy(sig);
        }
    }

private:
    struct Move {
        std::string from, to, what, display;  // from "" removes an earlier file
        OutputLock* lock = nullptr;
        std::string aside;                    // where the earlier file is kept
        ino_t earlier = 0;
        dev_t tempDev = 0;
        ino_t tempIno = 0;
        bool backedUp = false, unguarded = false;
    };
    static Move move(std::string from, std::string to, std::string what, std::string display, OutputLock* lock) {
        Move m;
        m.from = std::move(from), m.to = std::move(to), m.what = std::move(what), m.display = std::move(display);
        m.lock = lock;
        return m;
    }

    // The handled signals held back in this thread, and noted in any other.
    struct Held {
        sigset_t old;
        Held() {
            blockHandled(old);
            gCommitting.store(true);
        }
        ~Held() {
            gCommitting.store(false);
            ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        }
    };

    void writeOut() {
        // Everything written and synced first, so that a full disk leaves nothing in place.
        for (OutputFile* f : files_) {
            if (f->direct_ || f->temp_.empty()) continue;
            if (f->fd_ >= 0) {
                f->Flush();
                const int fd = f->fd_;
                f->fd_ = -1;
                if (::close(fd) != 0) f->fail("write", errno);
            }
            moves_.push_back(move(f->temp_, f->target_, f->what_, f->display_, &f->lock_));
        }
        for (StagedFolder* d : folders_) {
            if (d->staging_.empty()) continue;
            const int fd = ::open(d->staging_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0 || ::syncfs(fd) != 0) d->fail("", d->what_, errno);
            ::close(fd);
            std::set<std::string> staged(d->names_.begin(), d->names_.end());
            for (const std::string& name : d->names_)
                moves_.push_back(move(join(d->staging_, name), join(d->folder_, name), "plot", join(d->display_, name), &d->lock_));
            // The folder holds one run: its own files of an earlier run go.
            if (!d->own_) continue;
            DIR* dir = ::opendir(d->folder_.c_str());
            if (!dir) continue;
            std::vector<std::string> earlier;
            while (const dirent* e = ::readdir(dir))
                if (!staged.count(e->d_name) && d->own_(e->d_name)) earlier.push_back(e->d_name);
            ::closedir(dir);
            std::sort(earlier.begin(), earlier.end());
            for (const std::string& name : earlier) {
                struct stat st {};
                if (::lstat(join(d->folder_, name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                    moves_.push_back(move("", join(d->folder_, name), "plot", join(d->display_, name), &d->lock_));
            }
        }
        // The report last: its folder keeps the journal.
        std::stable_partition(moves_.begin(), moves_.end(), [this](const Move& m) {
            return files_.empty() || m.lock != &files_.back()->lock_;
        });
    }

    // Every earlier file kept aside (a hard link, else a copy), then the
    // journal written and synced, with each lock pointing to it.
    std::string prepare() {
        if (moves_.empty()) return "";
        const std::string pid = std::to_string(::getpid());
        std::set<std::string> folders;
        for (Move& m : moves_) {
            struct stat st {};
            if (::lstat(m.to.c_str(), &st) == 0) {
                std::string stem = "." + baseOf(m.to) + "." + pid + ".earlier";
                if (stem.size() + 6 > 255) stem = ".polychoric." + pid + ".earlier";
                m.earlier = st.st_ino;
                for (int k = 0; k < 1000 && !m.backedUp; ++k) {
                    m.aside = join(dirOf(m.to), stem + (k ? "." + std::to_string(k) : ""));
                    if (::link(m.to.c_str(), m.aside.c_str()) == 0) m.backedUp = true;
                    else if (errno != EEXIST) break;
                }
                // Neither a link nor a copy (another user's unreadable file): replaced unguarded.
                if (!m.backedUp) m.backedUp = copyAside(m.to, m.aside);
                m.unguarded = !m.backedUp;
                if (!m.backedUp) m.aside.clear();
            }
            if (!m.from.empty() && ::lstat(m.from.c_str(), &st) == 0) m.tempDev = st.st_dev, m.tempIno = st.st_ino;
            folders.insert(dirOf(m.to));
        }
        for (const std::string& f : folders) syncFolder(f);
        std::string text = std::string(kJournalMark) + "R\n";
        for (const Move& m : moves_)
            text += "move " + std::to_string(m.tempDev) + " " + std::to_string(m.tempIno) + " " +
                    std::to_string(m.earlier) + " " + (m.from.empty() ? "-" : escaped(m.from)) + " " + escaped(m.to) +
                    " " + (m.aside.empty() ? "-" : escaped(m.aside)) + "\n";
        journal_ = join(dirOf(moves_.back().to), ".polychoric-journal." + pid + ".XXXXXX");
        journalFd_ = ::mkostemp(journal_.data(), O_CLOEXEC);
        int err = journalFd_ < 0 ? errno : 0;
        if (!err) err = ::flock(journalFd_, LOCK_EX | LOCK_NB) != 0 ? errno : 0;
        if (!err) {
            // Every lock points to the journal before it says anything, so
            // that no journal can be left where no run would find it.
            syncFolder(dirOf(journal_));
            std::set<OutputLock*> locks;
            for (const Move& m : moves_) locks.insert(m.lock);
            for (OutputLock* lock : locks) {
                lock->Record("journal", journal_);
                lock->Sync();
            }
            err = writeAll(journalFd_, text.data(), text.size());
        }
        if (!err && ::fsync(journalFd_) != 0) err = errno;
        if (err) {
            const std::string message = failure("write", moves_.back().what, moves_.back().display, reason(err));
            undo(0);
            return message;
        }
        atStep();
        return "";
    }

    // The renames, then what goes to devices and descriptors (which no rename
    // could take back); empty, or the message of the failure (all undone). A
    // signal in between undoes them too.
    std::string moveAll() {
        std::size_t done = 0;
        std::string error;
        for (; done < moves_.size(); ++done) {
            Move& m = moves_[done];
            const std::int32_t left = gRenamesLeft.load();
            if (left == 0) errno = EIO;
            if (left >= 0) gRenamesLeft.store(left - 1);
            if (left == 0 || (m.from.empty() ? ::unlink(m.to.c_str()) : std::rename(m.from.c_str(), m.to.c_str())) != 0) {
                error = failure(m.from.empty() ? "remove" : "write", m.what, m.display, std::strerror(errno));
                break;
            }
            if (void (*f)() = gAfterRename.load()) f();
            atStep();
            if (signalWaiting()) {
                ++done;
                error = "interrupted";
                break;
            }
        }
        if (error.empty()) {
            std::set<std::string> folders;
            for (const Move& m : moves_) folders.insert(dirOf(m.to));
            for (const std::string& f : folders) syncFolder(f);
            for (OutputFile* f : files_) {
                if (!f->direct_ || f->fd_ < 0) continue;
                if (const int err = copyAll(f->fd_, f->device_)) {
                    error = failure("write", f->what_, f->display_, reason(err));
                    break;
                }
            }
            if (!moves_.empty()) atStep();
            if (error.empty() && signalWaiting()) error = "interrupted";
        }
        if (!error.empty()) undo(done, &error);
        return error;
    }

    // Every target replaced (of the first done) gets its earlier file back;
    // the journal goes.
    void undo(std::size_t done, std::string* error = nullptr) {
        for (std::size_t k = done; k-- > 0;) {
            const Move& m = moves_[k];
            bool back = true;
            if (m.unguarded) {
                if (error) *error += "; the " + m.what + " " + m.display + " was replaced already";
                continue;
            }
            if (m.backedUp) back = std::rename(m.aside.c_str(), m.to.c_str()) == 0;
            else if (!m.from.empty()) back = ::unlink(m.to.c_str()) == 0;
            if (!back && error)
                *error += "; the earlier " + m.what + " " + m.display + " could not be put back" +
                          (m.backedUp ? " (it is kept as " + m.aside + ")" : "");
        }
        for (std::size_t k = done; k < moves_.size(); ++k)
            if (moves_[k].backedUp) ::unlink(moves_[k].aside.c_str());
        std::set<std::string> folders;
        for (const Move& m : moves_) folders.insert(dirOf(m.to));
        for (const std::string& f : folders) syncFolder(f);
        dropJournal();
    }

    void dropJournal() {
        if (journalFd_ < 0) return;
        ::unlink(journal_.c_str());
        syncFolder(dirOf(journal_));
        ::close(journalFd_);
        journalFd_ = -1;
    }

    // After the last rename: the journal marked done, the earlier files
    // removed, then the journal.
    void finish() {
        if (journalFd_ < 0) return;
        (void)!::pwrite(journalFd_, "C", 1, kJournalState);
        ::fdatasync(journalFd_);
        atStep();
        for (const Move& m : moves_)
            if (m.backedUp) ::unlink(m.aside.c_str());
        atStep();
        dropJournal();
        atStep();
    }

    // Where hard links are not possible: a copy of the earlier file.
    static bool copyAside(const std::string& from, const std::string& to) {
        const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (in < 0) return false;
        const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        struct stat st {};
        const bool ok = out >= 0 && ::fstat(in, &st) == 0 && ::fchmod(out, st.st_mode & 07777) == 0 &&
                        copyAll(in, out) == 0 && ::fsync(out) == 0;
        const int err = errno;
        ::close(in);
        if (out >= 0) ::close(out);
        if (!ok && out >= 0) ::unlink(to.c_str());
        errno = err;
        return ok;
    }

    void abandonAll() {
        for (OutputFile* f : files_) f->Abandon();
        for (StagedFolder* d : folders_) d->Abandon();
    }

    void finishAll() {
        for (OutputFile* f : files_) {
            if (!f->temp_.empty()) forget(f->temp_);
            f->temp_.clear();
            f->Abandon();  // closes what is left; nothing to remove any more
        }
        for (StagedFolder* d : folders_) {
            d->names_.clear();
            for (const std::string& dir : d->created_) forget(dir);
            d->created_.clear();
            d->Abandon();  // the empty staging folder
        }
    }

    const std::vector<OutputFile*>& files_;
    const std::vector<StagedFolder*>& folders_;
    std::vector<Move> moves_;
    std::string journal_;
    int journalFd_ = -1;
};

void CommitTogether(const std::vector<OutputFile*>& files, const std::vector<StagedFolder*>& folders) {
    Commitment(files, folders).Run();
}

}  // namespace polychoric

