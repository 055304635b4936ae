/*
 * Rewrites messages that mention command-line options into words that fit the program's own
 * windows. InOwnWords takes a message through a table of patterns in order, picks the replacement
 * for the import dialog or for elsewhere, and then cuts out hints that still name an option. The
 * list form does the same for each message.
 */
#include "Wording.h"

#include <QRegularExpression>

namespace Varnelt {

namespace {

struct Rewrite {
    // A regular expression for the message's exact wording. Where it begins with a space, comma or
    // semicolon, that separator goes with the match, so an empty replacement leaves none behind.
    const char* pattern;
    const char* dialog;     // in the import dialog
    const char* elsewhere;  // in a message or the results
};

// The narrowest patterns first. \1 is the option's argument where it has one.
const Rewrite kRewrites[] = {
    {R"(; --encoding [^;()]+ says which it (should be|is))", "; choose the encoding above", ""},
    {R"(; --encoding [^;()]+ says which\))", "; choose the encoding above if it is another)", ")"},
    // A marker file's faulty code: only the file can change.
    {R"( \(if it means a missing answer, --missing (-?\d+) says so\))", " (if it means a missing answer, enter \\1 as a missing code)",
     ""},
    {R"(; if it means a missing answer, --missing (-?\d+) says so)", "; if it means a missing answer, enter \\1 as a missing code",
     "; if it means a missing answer, enter \\1 as a missing code in the import dialog"},
    {R"(\(--drop (.+?) leaves it out\))", "(uncheck \\1 to leave it out)", "(the import dialog can leave it out)"},
    {R"(\(--id names the identifier; --drop leaves a variable out\))",
     "(choose it as the identifier column, or uncheck it to leave it out)",
     "(the import dialog can make it the identifier column or leave it out)"},
    {R"(\(--drop leaves a variable out\))", "(uncheck the variable to leave it out)",
     "(the import dialog can leave the variable out)"},
    {R"(\(the --id column\))", "(the identifier column)", "(the identifier column)"},
    {R"(the --id column must be one)", "the identifier column must be one", "the identifier column must be one"},
    {R"(, as --id would; --no-row-names analyses it as a variable)", "", ""},
    {R"( \(--id (.+?) names the case identifiers\); --no-row-names analyses it as a variable)",
     " (\\1 is the identifier column)", " (\\1 is the identifier column)"},
    {R"( \(--format and --delimiter say otherwise\))", "", ""},
    {R"( \(--delimiter says otherwise\))", "", ""},
    {R"(, use fewer --jobs)", ", use fewer jobs (Options…)", ", use fewer jobs (Options…)"},
    {R"(; if the file is a table with a header row, --format csv and --delimiter read it)",
     "; a table with a header row is read when its name ends in .csv or .tsv",
     "; a table with a header row is read when its name ends in .csv or .tsv"},
};

}  // namespace

QString InOwnWords(const QString& text, Where where) {
    QString s = text;
    // Each entry works on what the earlier ones left, so the order of the table counts.
    for (const Rewrite& r : kRewrites) {
        const QRegularExpression re(QString::fromUtf8(r.pattern));
        // In the import dialog "--missing 9 says so" thus becomes "enter 9 as a missing code", the
        // 9 coming from the match.
        s.replace(re, QString::fromUtf8(where == Where::ImportDialog ? r.dialog : r.elsewhere));
    }
    // An option this list does not know yet: the hint goes, the message stays.
    static const QRegularExpression hint(R"( ?\([^()]*--[a-z][a-z-]*[^()]*\)|;[^;()]*--[a-z][a-z-]*[^;()]*)");
    // Must follow the table, whose patterns would otherwise find their hints gone. "Bad row (see
    // --foo) here" becomes "Bad row here"; a hint after a semicolon is cut up to the next
    // semicolon or parenthesis.
    s.replace(hint, QString());
    return s;
}

QStringList InOwnWords(const QStringList& texts, Where where) {
    QStringList out;
    // A text cut down to nothing still keeps its place in the list.
    for (const QString& t : texts) out << InOwnWords(t, where);
    return out;
}

}  // namespace Varnelt
