// The command line on bad input of every kind: exit status, the gist of the
// message, and the data file's bytes unchanged afterwards.
#include <sys/resource.h>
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
#include "run/Columns.h"

namespace {

struct Result {
    int status;
    std::string err;
};

// shell: put before the command (such as "ulimit -v 3000000; "); asNobody: run
// as the unprivileged user nobody (for permission cases when the tests run as
// root, who may read and write anything).
Result runCli(const std::vector<std::string>& args, const TempDir& dir, const std::string& shell = "",
              bool asNobody = false) {
    std::string command = shell + (asNobody ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "") +
                          "'" POLYCHORIC_CLI "' --quiet";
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
    std::vector<std::string> options = {};  // before the data file
    const char* name = "data.txt";          // of the data file
    std::string shell = "";                 // before the command
};

// A table of many variables, two categories each, four cases.
std::string wideTable(int variables) {
    std::string text;
    for (int j = 0; j < variables; ++j) text += (j ? ",v" : "v") + std::to_string(j);
    for (int k = 0; k < 4; ++k) {
        text += "\n";
        for (int j = 0; j < variables; ++j) text += (j ? "," : "") + std::to_string((k + j) % 2 + 1);
    }
    return text + "\n";
}

// A sanitizer's runtime reserves terabytes of address space (no ulimit -v
// for it) and keeps freed memory in quarantine (no bound on the resident size).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlainBuild = false;
#else
constexpr bool kPlainBuild = true;
#endif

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
        {"another user's report in a sticky folder", kGood,
         [](const TempDir& d, const std::string&) {
             std::filesystem::create_directory(d / "sticky");
             ::chmod((d / "sticky").c_str(), 01777);
             writeFile(d / "sticky/r.txt", "root's");  // made by root, replaced by nobody
             return d / "sticky/r.txt";
         },
         2, "it belongs to another user in a folder where only a file's owner may replace it", true},
        {"output in a folder that may be searched but not written", kGood,
         [](const TempDir& d, const std::string&) {
             std::filesystem::create_directory(d / "rx");
             ::chmod((d / "rx").c_str(), 0555);
             return d / "rx/r.txt";
         },
         2, "/rx/r.txt: Permission denied", true},
        {"unreadable data file", kGood, beside, 2, "Permission denied", true,
         [](const TempDir&, const std::string& data) { ::chmod(data.c_str(), 0200); }},
        // Every 32-bit value is a code: the lowest is no missing mark, and out of range in a marker file.
        {"-2147483648 in a marker file", crlf({"/", "1", "/", "2", "/", "l a", "/", "1 1", "2 -2147483648", "3 2", "/"}),
         beside, 1, "Input Data Error"},
        {"an empty missing-value code (an unset variable)", kGood, beside, 2, "--missing: '' is not a missing-value code",
         false, nullptr, {"--missing", ""}},
        {"a missing-value code that is no number", kGood, beside, 2, "--missing: '9x' is not a missing-value code", false,
         nullptr, {"--missing", "9x"}},
        {"a missing-value code beyond 32 bits", kGood, beside, 2, "'2147483648' is not a missing-value code", false,
         nullptr, {"--missing", "2147483648"}},
        // Names that stay apart.
        {"two columns of one name", "a,b,a\n1,1,2\n2,2,1\n1,2,2\n", beside, 2,
         "/data.csv: line 1: two variables have the same name: 'a' (1st and 3rd)", false, nullptr, {}, "data.csv"},
        {"an --id that names two columns", "id,a,id,b\n1,1,1,2\n2,2,2,1\n", beside, 2,
         "/data.csv: line 1: 2 columns are named 'id' (the 1st and the 3rd); the --id column must be one", false,
         nullptr, {"--id", "id"}, "data.csv"},
        {"a marker file of duplicate names, with the JSON", crlf({"/", "2", "/", "2 2", "/", "l q q", "/", "1 1 1", "2 2 2",
                                                                 "3 1 2", "4 2 1", "/"}),
         beside, 2, "/data.txt: two variables have the same name: 'q' (1st and 2nd)", false,
         nullptr, {"--json", "r.json"}},
        // Memory announced: the documented maximum of variables is refused before a pair, with what it needs.
        {"10,000 variables under ulimit -v", wideTable(10000), beside, 2,
         "/data.csv: the estimation of 49,995,000 pairs would need about ", false, nullptr, {}, "data.csv",
         "ulimit -v 3000000; "},
        {"names whose pair labels would meet", "a:b,c,a,b:c\n1,1,1,2\n2,2,2,1\n1,2,2,2\n2,1,1,1\n", beside, 2,
         "the pairs 'a' with 'b:c' and 'a:b' with 'c' would have the same label 'a:b:c'", false, nullptr,
         {"--draws", "d.csv"}, "data.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Root reads and writes anyway: those cases run as nobody.
        const bool asNobody = c.needsNonRoot && ::geteuid() == 0;
        if (asNobody && std::system("setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null") != 0) {
            std::printf("[  SKIPPED ] %s: running as root, and setpriv cannot switch to nobody\n", c.what);
            continue;
        }
        if (!c.shell.empty() && !kPlainBuild) continue;
        TempDir dir;
        ::chmod(dir.path().c_str(), 0755);
        std::filesystem::create_directory(dir / "sub");
        const std::string data = dir / c.name;
        writeFile(data, c.bytes);
        if (c.prepare) c.prepare(dir, data);
        std::vector<std::string> args;
        for (const std::string& o : c.options) args.push_back(o == "r.json" || o == "d.csv" ? dir / o : o);
        args.push_back(data);
        args.push_back(c.output(dir, data));
        const Result r = runCli(args, dir, c.shell, asNobody);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.gist), std::string::npos) << r.err;
        ::chmod(data.c_str(), 0600);
        EXPECT_EQ(readFile(data), c.bytes);
        if (c.status == 2) {
            EXPECT_FALSE(std::filesystem::exists(dir / "report.txt"));
            EXPECT_FALSE(std::filesystem::exists(dir / "r.json"));
            EXPECT_FALSE(std::filesystem::exists(dir / "d.csv"));
        }
    }
}

TEST(BadInput, ExtremeCodesAndRepeatedNamesGiveTheirReports) {
    TempDir dir;
    // The lowest 32-bit value is a code of a table like any other.
    writeFile(dir / "low.csv", "a,b\n-2147483648,1\n2147483647,2\n-2147483648,2\n2147483647,1\n,1\n");
    const Result low = runCli({"--seed", "1", dir / "low.csv", dir / "r.txt"}, dir);
    EXPECT_EQ(low.status, 0) << low.err;
    const std::string report = readFile(dir / "r.txt");
    EXPECT_NE(report.find("    0: -2147483648  1\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("    4:  NA  1\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Cases with both values = 4\r\n"), std::string::npos) << report;
    // A marker file of duplicate (or no) names still gives its report alone: only outputs that name pairs need them apart.
    writeFile(dir / "same.txt", crlf({"/", "2", "/", "2 2", "/", "l q q", "/", "1 1 1", "2 2 2", "3 1 2", "4 2 1", "/"}));
    const Result same = runCli({dir / "same.txt", dir / "r.txt"}, dir);
    EXPECT_EQ(same.status, 0) << same.err;
}

// The largest resident size of the children waited for so far, in bytes.
long childrenPeak() {
    struct rusage use {};
    ::getrusage(RUSAGE_CHILDREN, &use);
    return use.ru_maxrss * 1024;
}

TEST(BadInput, ASparseHugeFileIsRefusedBeforeItIsRead) {
    TempDir dir;
    const std::string data = dir / "huge.txt";
    writeFile(data, kGood);
    std::filesystem::resize_file(data, (std::uintmax_t{2} << 30) + 1);  // 2 GiB + 1 byte, a hole after the data
    const Result r = runCli({data, dir / "r.txt"}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("huge.txt: the data file is larger than "), std::string::npos) << r.err;
    if (kPlainBuild) {
        EXPECT_LT(childrenPeak(), 64L << 20);  // not read: reading would take the 2 GiB
    }
}

TEST(BadInput, AFileIsHeldOnceBesideItsCodes) {
    // 200,000 cases of 10 items, CSV (5.6 MB) and its marker twin: the text is
    // held once and given back as it is read, the codes take 4 bytes a value.
    TempDir dir;
    std::string csv = "id,a,b,c,d,e,f,g,h,i,j\n", marker = "x\r\n/\r\n10\r\n/\r\n3 3 3 3 3 3 3 3 3 3\r\n/\r\nl a b c d e f g h i j\r\n/\r\n";
    std::uint32_t state = 12345;
    for (int k = 0; k < 200000; ++k) {
        std::string row;
        for (int j = 0; j < 10; ++j) {
            state = state * 1103515245u + 12345u;
            row += std::string(" ") + static_cast<char>('1' + (state >> 16) % 3);
        }
        std::string id = "p" + std::to_string(k + 1);
        std::string comma = row;
        for (char& ch : comma) ch = ch == ' ' ? ',' : ch;
        csv += id + comma + "\n";
        marker += id + row + "\r\n";
    }
    marker += "/\r\n";
    writeFile(dir / "data.csv", csv);
    writeFile(dir / "data.txt", marker);
    const Result table = runCli({"--jobs", "2", "--id", "id", dir / "data.csv", dir / "r1.txt"}, dir);
    EXPECT_EQ(table.status, 0) << table.err;
    const Result twin = runCli({"--jobs", "2", dir / "data.txt", dir / "r2.txt"}, dir);
    EXPECT_EQ(twin.status, 0) << twin.err;
    // 8 MB of codes and 5.6 MB of text beside the program (16 MB in all); with each case its own
    // vector, per-chain copies of the codes and the file read into lines it took 71 MB (marker)
    // and 177 MB (CSV).
    if (kPlainBuild) {
        EXPECT_LT(childrenPeak(), 32L << 20);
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
    // One code per --missing: two after one flag leave a file name over, and the message says why.
    writeFile(dir / "d.csv", "a,b\n1,2\n2,1\n1,1\n2,2\n9,8\n");
    const Result two = runCli({"--missing", "9", "8", dir / "d.csv", dir / "r.txt"}, dir);
    EXPECT_EQ(two.status, 2);
    EXPECT_NE(two.err.find("each code needs its own --missing: --missing 9 --missing 8"), std::string::npos) << two.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "r.txt"));
    EXPECT_EQ(runCli({"--missing", "9", "--missing", "8", dir / "d.csv", dir / "r.txt"}, dir).status, 0);
    // --jobs and --seed out of range name their range (the R and Python packages use the same words).
    const struct {
        const char* option;
        const char* value;
        const char* message;
    } ranges[] = {
        {"--jobs", "0", "--jobs: Value 0 not in range 1 to 4096"},
        {"--jobs", "2.5", "--jobs: Value 2.5 not in range 1 to 4096"},
        {"--jobs", "4097", "--jobs: Value 4097 not in range 1 to 4096"},
        {"--seed", "-1", "--seed: Value -1 not in range 0 to 4294967295"},
        {"--seed", "4294967296", "--seed: Value 4294967296 not in range 0 to 4294967295"},
        {"--seed", "1.5", "--seed: Value 1.5 not in range 0 to 4294967295"},
    };
    for (const auto& c : ranges) {
        const Result r = runCli({c.option, c.value, "a", "b"}, dir);
        EXPECT_EQ(r.status, 2) << c.option << " " << c.value;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The packages' check (run/Columns.h) words it from the same limits.
        const polychoric::ValueRange& range = std::string(c.option) == "--jobs" ? polychoric::kJobsRange
                                                                                : polychoric::kSeedRange;
        EXPECT_EQ("--" + polychoric::RangeMessage(range, c.value), c.message);
    }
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
