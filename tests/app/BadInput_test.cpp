// The command line on bad input of every kind: exit status, the gist of the
// message, and the data file's bytes unchanged afterwards.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace {

struct Result {
    int status;
    std::string err;
};

Result runCli(const std::vector<std::string>& args, const TempDir& dir) {
    std::string command = "'" POLYCHORIC_CLI "' --quiet";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " >/dev/null 2>'" + (dir / "stderr.txt") + "'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(dir / "stderr.txt")};
}

const std::string kGood = crlf({"/", "2", "/", "2 2", "/", "l a b", "/", "1 1 1", "2 2 2", "3 1 2", "4 2 1", "/"});

struct Case {
    const char* what;
    std::string bytes;              // the data file
    std::function<std::string(const TempDir&, const std::string&)> output;  // from the data path
    int status;
    std::string gist;
    bool needsNonRoot = false;
    std::function<void(const TempDir&, const std::string&)> prepare = nullptr;
};

std::string beside(const TempDir& d, const std::string&) { return d / "report.txt"; }

TEST(BadInput, ExitStatusesAndMessages) {
    const std::vector<Case> cases = {
        // The reader's messages are its own tests'; here only the way they take: the
        // file and the line (or the end of the file) named, exit status 2.
        {"a malformed line", crlf({"/", "1", "/", "2", "/", "l a", "/", "1 x", "/"}), beside, 2, "/data.txt: line 8: "},
        {"a file cut short", crlf({"/", "2", "/"}), beside, 2, "/data.txt: end of file: "},
        {"undecodable Shift-JIS", "/\r\n1\r\n/\r\n2\r\n/\r\nl \x82\xA0\x82\r\n/\r\n1 1\r\n/\r\n", beside, 2,
         "/data.txt: line 6: "},
        {"a variable with one category in use", crlf({"/", "1", "/", "3", "/", "l a", "/", "1 2", "2 2", "/"}), beside,
         2, "/data.txt: variable a (1st): "},
        {"faulty codes", crlf({"/", "1", "/", "2", "/", "l a", "/", "1 1", "2 3", "/"}), beside, 1, "Input Data Error"},
        {"faulty codes: where the first is, on stderr too", crlf({"/", "1", "/", "2", "/", "l a", "/", "1 1", "2 3", "/"}),
         beside, 1, "/data.txt: line 9: case 2: variable a (1st) has code 3, outside its categories 1 to 2 (if it means a missing answer, --missing 3 says so); the report lists the row\nInput Data Error"},
        {"a table of a header only", "a,b\r\n", beside, 2, "/data.txt: line 1: the header is all there is; the file has no data rows"},
        {"output in a missing folder", kGood, [](const TempDir& d, const std::string&) { return d / "none/r.txt"; }, 2,
         "cannot create the report"},
        {"output below a file", kGood, [](const TempDir&, const std::string& data) { return data + "/r.txt"; }, 2,
         "Not a directory"},
        {"output is the data file by another spelling", kGood,
         [](const TempDir& d, const std::string&) { return d / "sub/../data.txt"; }, 2, "is the data file itself"},
        {"output is a link to the data file", kGood,
         [](const TempDir& d, const std::string& data) {
             std::filesystem::create_symlink(data, d / "link.txt");
             return d / "link.txt";
         },
         2, "is the data file itself"},
        {"output in a read-only folder", kGood,
         [](const TempDir& d, const std::string&) {
             std::filesystem::create_directory(d / "ro");
             ::chmod((d / "ro").c_str(), 0500);
             return d / "ro/r.txt";
         },
         2, "Permission denied", true},
        {"unreadable data file", kGood, beside, 2, "Permission denied", true,
         [](const TempDir&, const std::string& data) { ::chmod(data.c_str(), 0200); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsNonRoot && ::geteuid() == 0) continue;  // root reads and writes anyway
        TempDir dir;
        std::filesystem::create_directory(dir / "sub");
        const std::string data = dir / "data.txt";
        writeFile(data, c.bytes);
        if (c.prepare) c.prepare(dir, data);
        const Result r = runCli({data, c.output(dir, data)}, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.gist), std::string::npos) << r.err;
        ::chmod(data.c_str(), 0600);
        EXPECT_EQ(readFile(data), c.bytes);
        if (c.status == 2) {
            EXPECT_FALSE(std::filesystem::exists(dir / "report.txt"));
        }
    }
}

TEST(BadInput, UsageErrors) {
    TempDir dir;
    EXPECT_EQ(runCli({}, dir).status, 2);
    EXPECT_EQ(runCli({"only-one"}, dir).status, 2);
    EXPECT_EQ(runCli({"--jobs", "0", "a", "b"}, dir).status, 2);
    EXPECT_EQ(runCli({"--no-such-option", "a", "b"}, dir).status, 2);
    EXPECT_EQ(runCli({"--delimiter", "x", "a", "b"}, dir).status, 2);
    EXPECT_EQ(runCli({"--format", "xlsx", "a", "b"}, dir).status, 2);
}

// --delimiter, --no-row-names, --columns and --drop reach the reader.
TEST(BadInput, TableOptionsOnTheCommandLine) {
    TempDir dir;
    const std::string data = dir / "d.csv";
    writeFile(data, ";a;b\n1;1;2\n2;2;1\n1;1;1\n2;2;2\n");
    const Result sniffed = runCli({"--quiet", data, dir / "r.txt"}, dir);
    EXPECT_EQ(sniffed.status, 0) << sniffed.err;
    EXPECT_NE(sniffed.err.find("read with semicolons between fields"), std::string::npos) << sniffed.err;
    EXPECT_NE(sniffed.err.find("the first column has no name"), std::string::npos) << sniffed.err;
    const Result told = runCli({"--quiet", "--delimiter", "semicolon", "--no-row-names", "--columns", "b,1", data,
                                dir / "r2.txt"}, dir);
    EXPECT_EQ(told.status, 0) << told.err;
    EXPECT_EQ(told.err.find("note:"), std::string::npos) << told.err;
    const std::string report = readFile(dir / "r2.txt");
    EXPECT_NE(report.find("Number of variables = 2"), std::string::npos);
    const Result dropped = runCli({"--quiet", "--drop", "a,2", data, dir / "r3.txt"}, dir);
    EXPECT_EQ(dropped.status, 2);
    EXPECT_NE(dropped.err.find("--drop leaves no variable to analyse"), std::string::npos) << dropped.err;
}

TEST(BadInput, DirectoryAsDataFileAndAByteOrderMarkFile) {
    TempDir dir;
    const Result folder = runCli({dir.path().string(), dir / "r.txt"}, dir);
    EXPECT_EQ(folder.status, 2);
    EXPECT_NE(folder.err.find("is a directory"), std::string::npos) << folder.err;
    // UTF-16LE with its byte-order mark is read as such.
    std::string utf16 = "\xFF\xFE";
    for (char ch : kGood) utf16 += std::string(1, ch) + '\0';
    writeFile(dir / "bom.txt", utf16);
    const Result bom = runCli({dir / "bom.txt", dir / "r.txt"}, dir);
    EXPECT_EQ(bom.status, 0) << bom.err;
    EXPECT_EQ(readFile(dir / "bom.txt"), utf16);
}

}  // namespace
