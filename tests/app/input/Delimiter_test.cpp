/*
 * Runs SniffDelimiter once on each small text in a table and compares the chosen separator and the
 * decimal-comma flag with the expected pair. The rows share no state, so a new shape needs just a
 * new row. An expected separator of 0 means that no separator was chosen, as for a single column
 * or rows of uneven length.
 */
#include "input/Delimiter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using polychoric::SniffDelimiter;

TEST(SniffDelimiter, TableOfShapes) {
    struct Row {
        const char* what;
        std::string text;
        char separator;
        // True just in rows split by semicolons where a comma stands inside a number, such as
        // 1,5;2. Semicolons alone do not set it: a;b over 1;2 expects false.
        bool decimalComma;
    };
    const Row rows[] = {
        {"commas", "a,b,c\n1,2,3\n4,5,6\n", ',', false},
        {"semicolons with decimal commas (write.csv2)", "\"\";\"a\";\"b\"\n\"1\";1,5;2\n\"2\";3;4\n", ';', true},
        {"semicolons, whole numbers only", "a;b\n1;2\n3;4\n", ';', false},
        {"write.csv2 without row names: a decimal comma splits a row as the header's fields do",
         "\"a\";\"b\"\n1,5;2\n3,5;4\n", ';', true},
        {"tabs, a comma inside a name", "\"a, first\"\tb\n1\t2\n", '\t', false},
        {"bars", "a|b|c\n1|2|3\n", '|', false},
        {"the header one field short (row names)", "\"a\",\"b\"\n\"1\",1,2\n\"2\",3,4\n", ',', false},
        {"quoted separators do not count", "\"a;x\",\"b;y\"\n1,2\n", ',', false},
        {"a quoted line end continues the record", "\"a\nb\",c\n1,2\n", ',', false},
        {"CR LF and a blank last line", "a\tb\r\n1\t2\r\n\r\n", '\t', false},
        {"three fields by semicolons beat two by commas; 2,3 is a decimal", "a;b,c;d\n1;2,3;4\n", ';', true},
        {"uneven rows: nothing fits", "a,b\n1,2,3\n1\n", 0, false},
        {"one column: nothing fits", "a\n1\n2\n", 0, false},
        {"the marker format: nothing fits", "/\r\n2\r\n/\r\n3 3\r\n/\r\nl a b\r\n", 0, false},
        {"an empty text", "", 0, false},
        {"R's write.table by default: spaces, quoted names, row names", "\"a\" \"b\"\n\"1\" 1 2\n\"2\" 3 4\n", ' ', false},
        {"spaces without quoted names: nothing fits", "a b\n1 2\n", 0, false},
    };
    for (const Row& r : rows) {
        // The checks below do not stop the loop, so this label tells which row a failure belongs
        // to.
        SCOPED_TRACE(r.what);
        const polychoric::Delimiter d = SniffDelimiter(r.text);
        EXPECT_EQ(d.separator, r.separator);
        EXPECT_EQ(d.decimalComma, r.decimalComma);
    }
}

}  // namespace
