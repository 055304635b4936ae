// SPSS, Stata and SAS files written at test time by ReadStat's own writer,
// read back as the plain CSV of the same data reads.
#include <gtest/gtest.h>
#include <readstat.h>

#include <cctype>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "input/DataFile.h"
#include "input/StatFile.h"

namespace {

using polychoric::DataFileError;
using polychoric::DataFileReader;
using polychoric::DataSet;

// The data of every file: an identifier, two items with a declared missing
// code in the second (-99 in SPSS, .a in Stata and SAS; NaN below), and a
// text variable.
struct Case {
    // Both texts go into 8-byte string variables in writeFile, so a longer id or note needs the
    // widths there raised too.
    const char* id;
    double a1, a2;
    const char* note;
};
// NAN stands for "missing" in a2 and is not itself written to a file: writeFile turns it into the
// format's own missing value. kPlainCsv repeats these ids and items by hand, so a change here must
// be made there as well, with -99 for each NAN.
const std::vector<Case> kCases = {{"p1", 1, 2, "x"}, {"p2", 2, NAN, "y"}, {"p3", 3, 3, "z"},
                                  {"p4", 1, 1, "x"}, {"p5", 2, NAN, "y"}, {"p6", 3, 3, "z"}};
// The same as a CSV whose -99 means missing.
const std::string kPlainCsv = "id,a1,a2\np1,1,2\np2,2,-99\np3,3,3\np4,1,1\np5,2,-99\np6,3,3\n";

// ReadStat calls this for each piece of output. ctx is the pointer given to
// readstat_begin_writing_*, here the string in writeFile, and the result must be the full count n,
// since ReadStat takes a smaller one as a failed write.
ssize_t append(const void* data, size_t n, void* ctx) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), n);
    return static_cast<ssize_t>(n);
}

// Sav and Zsav go through the same ReadStat writer and differ by the compression setting and the
// file name.
enum class Kind { Sav, Zsav, Dta, Sas, Xpt, Por };

// A variable's name as the format has it: SPSS portable files hold names in capitals.
std::string var(Kind kind, std::string name) {
    // The writer and the reader's options both take their names from here, so "id" becomes "ID" on
    // both sides and the identifier and dropped columns still match. The cast to unsigned char is
    // needed because toupper is undefined for a negative char.
    if (kind == Kind::Por)
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// The file's bytes; a1Value replaces case 1's a1 (to write a fraction).
std::string writeFile(Kind kind, double a1Value = 1) {
    // Its address is handed to the writer as the callback's context, so it has to live until
    // readstat_end_writing has returned.
    std::string bytes;
    readstat_writer_t* w = readstat_writer_init();
    readstat_set_data_writer(w, append);
    if (kind == Kind::Zsav) readstat_writer_set_compression(w, READSTAT_COMPRESS_BINARY);
    const bool stata = kind == Kind::Dta;
    // Stata labels whole-number types only; SPSS numbers are doubles.
    const readstat_type_t number = stata ? READSTAT_TYPE_INT32 : READSTAT_TYPE_DOUBLE;
    // Stays null for the two SAS kinds, which get no value labels; the null is what later skips
    // attaching a set to a2.
    readstat_label_set_t* labels = nullptr;
    const bool spss = kind == Kind::Sav || kind == Kind::Zsav || kind == Kind::Por;
    const bool sas = kind == Kind::Sas || kind == Kind::Xpt;
    // The set's type has to agree with that of the variable it is attached to, which is why it is
    // created with the same type as a2. Stata gets no label for -99, because its missing answers
    // are written as .a and the code does not occur in the file.
    if (!sas) {
        labels = readstat_add_label_set(w, number, "agree");
        if (stata) {
            readstat_label_int32_value(labels, 1, "low");
            readstat_label_int32_value(labels, 3, "high");
        } else {
            readstat_label_double_value(labels, 1, "low");
            readstat_label_double_value(labels, 3, "high");
            readstat_label_double_value(labels, -99, "no answer");
        }
    }
    readstat_variable_t* id = readstat_add_variable(w, var(kind, "id").c_str(), READSTAT_TYPE_STRING, 8);
    // With Stata a1 is a 32-bit integer unless a fraction is asked for: 1.5 stored as an integer
    // would be cut to 1 and the refusal of fractions could not be tried. In the other formats it
    // is a double already.
    readstat_variable_t* a1 =
        readstat_add_variable(w, var(kind, "a1").c_str(), stata && a1Value != 1 ? READSTAT_TYPE_DOUBLE : number, 0);
    readstat_variable_t* a2 = readstat_add_variable(w, var(kind, "a2").c_str(), number, 0);
    readstat_variable_t* note = readstat_add_variable(w, var(kind, "note").c_str(), READSTAT_TYPE_STRING, 8);
    // Labels go on a2 alone, so a reader should give an empty list for a1 and a filled one for a2.
    if (labels) readstat_variable_set_label_set(a2, labels);
    // In the SPSS kinds -99 is stored as an ordinary number; this declaration is what makes it
    // missing.
    if (spss) readstat_variable_add_missing_double_value(a2, -99);
    // The count is promised to the writer before any row is written, and readstat_end_writing
    // reports an error if the rows written do not match it.
    const long rows = static_cast<long>(kCases.size());
    // Variables, labels and missing values must all be defined before this call, as it starts the
    // file from them. Sav and Zsav both take the last branch.
    const readstat_error_t begun = kind == Kind::Dta   ? readstat_begin_writing_dta(w, &bytes, rows)
                                   : kind == Kind::Sas ? readstat_begin_writing_sas7bdat(w, &bytes, rows)
                                   : kind == Kind::Xpt ? readstat_begin_writing_xport(w, &bytes, rows)
                                   : kind == Kind::Por ? readstat_begin_writing_por(w, &bytes, rows)
                                                       : readstat_begin_writing_sav(w, &bytes, rows);
    // A non-fatal check, since gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_EQ(begun, READSTAT_OK) << readstat_error_message(begun);
    for (std::size_t k = 0; k < kCases.size(); ++k) {
        const Case& c = kCases[k];
        readstat_begin_row(w);
        readstat_insert_string_value(w, id, c.id);
        // Only p1 takes the replacement: a1Value 1.5 gives 1.5, 2, 3, 1, 2, 3.
        const double first = k == 0 ? a1Value : c.a1;
        // The variable is asked for its type, not the kind, because a Stata a1 may be either an
        // integer or a double, and the insert function must match the type.
        if (readstat_variable_get_type(a1) == READSTAT_TYPE_INT32)
            readstat_insert_int32_value(w, a1, static_cast<std::int32_t>(first));
        else
            readstat_insert_double_value(w, a1, first);
        if (std::isnan(c.a2)) {
            if (spss)
                readstat_insert_double_value(w, a2, -99);  // user-missing
            else
                EXPECT_EQ(readstat_insert_tagged_missing_value(w, a2, stata ? 'a' : 'A'), READSTAT_OK);  // .a, .A
        } else if (stata) {
            readstat_insert_int32_value(w, a2, static_cast<std::int32_t>(c.a2));
        } else {
            readstat_insert_double_value(w, a2, c.a2);
        }
        readstat_insert_string_value(w, note, c.note);
        readstat_end_row(w);
    }
    // The file is complete only after this call, which also reports a wrong row count; the writer
    // may be freed only afterwards.
    EXPECT_EQ(readstat_end_writing(w), READSTAT_OK);
    readstat_writer_free(w);
    return bytes;
}

// The extension tells the reader which format to expect, and the error messages checked below
// begin with this name.
const char* nameOf(Kind kind) {
    return kind == Kind::Sav ? "s.sav" : kind == Kind::Zsav ? "s.zsav" : kind == Kind::Dta ? "s.dta" : kind == Kind::Xpt ? "s.xpt"
           : kind == Kind::Por ? "s.por" : "s.sas7bdat";
}

// By default the text variable is left out, since a text column that is not the identifier is
// refused. drop is taken by value because its names are rewritten in the format's capitals before
// being moved into the options.
DataFileReader readStat(Kind kind, const std::string& bytes, std::vector<std::string> drop = {"note"}) {
    DataFileReader r;
    r.input.idColumn = var(kind, "id");
    for (std::string& d : drop) d = var(kind, d);
    r.input.drop = std::move(drop);
    r.ScanBytes(nameOf(kind), bytes);
    return r;
}

// The CSV is read once with -99 called missing by option; the statistics files get no such option,
// so equal data shows that their own missing values were recognised.
TEST(StatFile, EachFormatReadsAsThePlainCsv) {
    DataFileReader csv;
    csv.input.idColumn = "id";
    csv.input.missingCodes = {-99};
    csv.ScanBytes("plain.csv", kPlainCsv);
    for (Kind kind : {Kind::Sav, Kind::Zsav, Kind::Dta, Kind::Sas, Kind::Xpt, Kind::Por}) {
        SCOPED_TRACE(nameOf(kind));
        const DataFileReader r = readStat(kind, writeFile(kind));
        const DataSet& d = r.data;
        EXPECT_TRUE(d.table);
        EXPECT_EQ(d.VarName, (std::vector<std::string>{var(kind, "a1"), var(kind, "a2")}));
        EXPECT_EQ(d.Dat.Rows(), csv.data.Dat.Rows());
        EXPECT_EQ(d.CodeValues, csv.data.CodeValues);
        EXPECT_EQ(d.CaseId.Kept(), csv.data.CaseId.Kept());
        // writeFile gives the SAS kinds no labels, so the label checks after this do not apply to
        // them.
        if (kind == Kind::Sas || kind == Kind::Xpt) {
            EXPECT_TRUE(d.ValueLabels.empty());
            continue;
        }
        // Fatal, because the next lines index both entries; a failure here also ends the loop over
        // the remaining formats.
        ASSERT_EQ(d.ValueLabels.size(), 2u);
        EXPECT_TRUE(d.ValueLabels[0].empty());
        std::vector<std::pair<std::int32_t, std::string>> expected = {{1, "low"}, {3, "high"}};
        if (kind != Kind::Dta) expected.push_back({-99, "no answer"});
        auto got = d.ValueLabels[1];
        // Both lists are sorted so that the order in which a format returns its labels does not
        // matter.
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
    }
}

TEST(StatFile, TextVariablesFractionsAndDamagedFiles) {
    // An empty drop leaves the text variable in, and message is looked for anywhere in the error,
    // so a row may give only part of it.
    struct Row {
        const char* what;
        Kind kind;
        std::string bytes;
        std::vector<std::string> drop;
        std::string message;
    };
    // Its name and its long name blank: ReadStat gives no name at all.
    std::string unnamed = writeFile(Kind::Xpt);
    // Four blanks replace four letters, so every offset in the file stays right. The loop ends
    // because each pass removes one "note" and the blanks cannot form another.
    for (std::size_t at; (at = unnamed.find("note")) != std::string::npos;) unnamed.replace(at, 4, "    ");
    // 3e9 is a whole number but lies above the 32-bit limit of 2147483647, so it reaches a
    // different refusal from 1.5.
    const std::vector<Row> rows = {
        {"a text variable", Kind::Sav, writeFile(Kind::Sav), {},
         "s.sav: variable note (3rd) holds text, not codes (--id names the identifier; --drop leaves a variable out)"},
        {"a fraction", Kind::Dta, writeFile(Kind::Dta, 1.5), {"note"}, "s.dta: variable a1 (1st), case 1: 1.5 is neither a whole number nor a missing value"},
        {"a code beyond 32 bits", Kind::Sav, writeFile(Kind::Sav, 3e9), {"note"}, "case 1: 3000000000 is outside the 32-bit range"},
        {"not an SPSS file", Kind::Sav, "id,a1\n1,2\n", {}, "s.sav: cannot be read as an SPSS data file: "},
        {"a cut-off Stata file", Kind::Dta, writeFile(Kind::Dta).substr(0, 300), {}, "s.dta: cannot be read as a Stata data file: "},
        {"a cut-off transport file", Kind::Xpt, writeFile(Kind::Xpt).substr(0, 500), {}, "s.xpt: cannot be read as a SAS transport data file: "},
        {"a variable without a name", Kind::Xpt, unnamed, {}, "s.xpt: variable 4 has no name"},
        {"not a portable file", Kind::Por, "id,a1\n1,2\n", {}, "s.por: cannot be read as an SPSS portable data file: "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        try {
            readStat(r.kind, r.bytes, r.drop);
            // Reached only when nothing was thrown; an exception of another type passes the
            // handler and fails the test.
            ADD_FAILURE() << "accepted";
        } catch (const DataFileError& e) {
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
    // The desktop program's preview says the same.
    try {
        // The same unnamed variable through the other entry point; here the whole message is
        // compared, not a part.
        polychoric::ReadStatText("s.xpt", unnamed, polychoric::StatFormat::Xpt);
        ADD_FAILURE() << "accepted";
    } catch (const DataFileError& e) {
        EXPECT_STREQ(e.what(), "s.xpt: variable 4 has no name");
    }
    // --format names the format whatever the name.
    DataFileReader forced;
    // The extension .bin names none of these formats, so the option has to decide.
    forced.input.format = polychoric::InputOptions::Format::Dta;
    forced.input.idColumn = "id";
    forced.input.drop = {"note"};
    forced.ScanBytes("export.bin", writeFile(Kind::Dta));
    EXPECT_EQ(forced.data.N, 6);
}

// --missing counts in these files too, beside what the file declares: the
// same data as the plain CSV with the code called missing there.
TEST(StatFile, TheUsersMissingCodesAreMissingToo) {
    // The CSV needs both codes, the files only 3, because they already mark the other answers as
    // missing. Without 3, a1 (1, 2, 3, 1, 2, 3) and a2 (2, 3, 1, 3) each keep the codes 1 and 2.
    DataFileReader csv;
    csv.input.idColumn = "id";
    csv.input.missingCodes = {-99, 3};
    csv.ScanBytes("plain.csv", kPlainCsv);
    ASSERT_EQ(csv.data.CodeValues, (std::vector<std::vector<std::int32_t>>{{1, 2}, {1, 2}}));
    for (Kind kind : {Kind::Sav, Kind::Dta, Kind::Sas, Kind::Xpt, Kind::Por}) {
        SCOPED_TRACE(nameOf(kind));
        DataFileReader r;
        r.input.idColumn = var(kind, "id");
        r.input.drop = {var(kind, "note")};
        r.input.missingCodes = {3};
        r.ScanBytes(nameOf(kind), writeFile(kind));
        EXPECT_EQ(r.data.CodeValues, csv.data.CodeValues);
        EXPECT_EQ(r.data.Dat.Rows(), csv.data.Dat.Rows());
    }
}

// Damaged files of every format (bytes overwritten at random, with a fixed
// seed): each is read or refused with the reader's error, never anything
// else (ReadStat's handlers catch what they raise; nothing is thrown through C).
TEST(StatFile, DamagedFilesAreReadOrRefusedWithAMessage) {
    // One generator serves all the kinds in turn, so adding or reordering a kind or changing the
    // trial count alters the damage done to those after it.
    std::mt19937 random(31);
    for (Kind kind : {Kind::Sav, Kind::Zsav, Kind::Dta, Kind::Sas, Kind::Xpt, Kind::Por}) {
        SCOPED_TRACE(nameOf(kind));
        const std::string intact = writeFile(kind);
        for (int trial = 0; trial < 150; ++trial) {
            // Each trial starts from the intact file, so damage does not pile up.
            std::string bytes = intact;
            // Between 1 and 8 bytes are overwritten, about a third of them with zero for certain.
            // n is drawn once, in the initialiser, not at each turn of the loop.
            for (int k = 0, n = 1 + static_cast<int>(random() % 8); k < n; ++k)
                bytes[random() % bytes.size()] = static_cast<char>(random() % 3 == 0 ? 0 : random());
            // Trials 0, 10, 20 and so on, 15 of the 150, are also cut short, possibly to nothing.
            if (trial % 10 == 0) bytes.resize(random() % bytes.size());
            try {
                readStat(kind, bytes);
            } catch (const DataFileError& e) {
                // rfind with position 0 is a prefix check: the message must start with the file's
                // name.
                EXPECT_EQ(std::string(e.what()).rfind(nameOf(kind), 0), 0u) << e.what();
            }
        }
    }
}

}  // namespace
