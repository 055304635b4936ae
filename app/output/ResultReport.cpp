/*
 * Builds the results report line by line, in a memory stream or through a buffer into an output
 * file. The Write methods only format; each line goes through one function that encodes it, ends
 * it and passes the buffer on when it is large. Open or OpenMemory comes first and Close last,
 * which for a file flushes and then commits. A failed file step abandons the report before the
 * error reaches the caller, so the object can be opened again.
 */
#include "output/ResultReport.h"

#include "output/Format.h"
#include "input/TextCodec.h"

namespace polychoric {

namespace {

// A step of the writer: its failure abandons the report and is raised as the report's.
template <class Step>
void writerStep(ResultReport& report, Step step) {
    // Only OutputError is turned into ReportError; any other exception passes through without
    // abandoning here.
    try {
        step();
    } catch (const OutputError& e) {
        report.Abandon();
        throw ReportError(e.what());
    }
}

}  // namespace

ResultReport::~ResultReport() { Abandon(); }

void ResultReport::Open(const std::string& path) {
    // An unfinished earlier report is dropped first, and open_ is set only once the file has
    // opened, so a failed Open leaves the report closed.
    Abandon();
    writerStep(*this, [&] { file_.Open(path, "report"); });
    open_ = true;
}

void ResultReport::OpenMemory() {
    Abandon();
    // str empties the text and clear resets the stream's error flags; both are needed to reuse the
    // stream. Close and Abandon leave the text alone, so Text() still works after them.
    memory_.str(std::string());
    memory_.clear();
    inMemory_ = open_ = true;
}

void ResultReport::drain() {
    writerStep(*this, [&] { file_.Write(pending_); });
    // Reached only when the write succeeded; after a failure Abandon has already emptied the
    // buffer.
    pending_.clear();
}

void ResultReport::Flush() {
    // A closed report or one in memory has nothing to write out, so this does nothing and does not
    // throw.
    if (!open_ || inMemory_) return;
    drain();
    writerStep(*this, [&] { file_.Flush(); });
}

void ResultReport::Close() {
    if (!open_) return;
    if (!inMemory_) {
        // Must precede the commit, or the last lines, still in pending_, would be missing from the
        // file. If it throws, the commit is not reached.
        Flush();
        writerStep(*this, [&] { file_.Commit(); });
    }
    open_ = inMemory_ = false;
}

void ResultReport::Abandon() {
    file_.Abandon();
    pending_.clear();
    open_ = inMemory_ = false;
}

void ResultReport::line(const std::string& text) {
    const std::string bytes = EncodeCp932(text);
    if (inMemory_) {
        memory_ << bytes << "\r\n";
        return;
    }
    pending_ += bytes;
    pending_ += "\r\n";
    // Text gathers up to 65536 bytes before it is written, so a write error may surface many lines
    // after the line concerned, or only in Flush.
    if (pending_.size() >= (1u << 16)) drain();
}

void ResultReport::WriteHead(const std::string& inputPath, bool jointThresholds) {
    line("Input Data File = " + inputPath);
    if (jointThresholds) line("Thresholds = sampled with rho for each pair");
    line("");
}

void ResultReport::WriteDataError(std::int32_t n, const std::string& row) {
    line("Data error." + I(n));
    line("             <" + row + ">");
}

void ResultReport::WriteDataSummary(std::int32_t NVar, const std::vector<std::string>& VarName,
                                    const std::vector<std::int32_t>& NCat, std::int32_t N,
                                    const CodeTable& Dat, const DataSet* table) {
    line("");
    line("Number of variables = " + I(NVar));
    line("");
    line("Variable Names...");
    std::string names;
    for (std::int32_t j = 0; j < NVar; ++j) names += "     " + VarName[j];
    line(names);
    line("");
    line("Number of categories...");
    std::string cats;
    for (std::int32_t j = 0; j < NVar; ++j) cats += padL(I(NCat[j]), 5);
    line(cats);
    line("");
    line("Data...");
    // The first ten cases and the last nine, numbered from 0.
    for (std::int32_t k = 0; k < N; ++k) {
        if (!Echoed(k, N)) continue;
        // Case identifiers are used only if the table has them, and then there must be one for
        // each case shown; otherwise the case's number from 0 stands in.
        const bool id = table && !table->CaseId.empty();
        std::string row = padL((id ? table->CaseId[k] : I(k)) + ": ", 7);
        for (std::int32_t j = 0; j < NVar; ++j) {
            const std::optional<std::int32_t> c = Dat[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)];
            // Without a table the code is printed as stored; with one, Written gives the code to
            // show for variable j.
            row += padL(!c ? "NA" : I(table ? table->Written(static_cast<std::size_t>(j), *c) : *c), 3);
        }
        line(row);
    }
}

void ResultReport::WriteCorrelations(const Matrix& r) {
    line("");
    line("r = ");
    for (const auto& rowValues : r) {
        std::string row;
        for (double v : rowValues) row += "  " + F(v);
        line(row);
    }
}

void ResultReport::blocks(const char* label, const std::vector<std::int32_t>& NCat, const Matrix& values,
                          const std::vector<std::int32_t>& low, const std::vector<std::int32_t>& K) {
    // Compares the text, not the pointers. It decides what stands for a threshold beyond the
    // categories in use: 0 or 1 for a cumulative proportion, an infinity with its reason for a
    // threshold.
    const bool cumulative = std::string(label) == "Cumx";
    line("");
    for (std::size_t i = 0; i < NCat.size(); ++i) {
        // Threshold k lies between categories k+1 and k+2; e counts from the lowest category in use.
        const std::int32_t from = low.empty() ? 1 : low[i];
        // Empty low and K mean that every category is in use; then e equals k and each value comes
        // from the table.
        const std::int32_t inUse = K.empty() ? NCat[i] : K[i];
        for (std::int32_t k = 0; k <= NCat[i] - 2; ++k) {
            // With NCat 5, low 2 and K 3, categories 2 to 4 are in use. k = 0 gives e = -1, below
            // the first; k = 1 and 2 read values 0 and 1; k = 3 gives e = 2, above K - 2 = 1, so
            // category 5 is named as empty. A row of values thus needs K - 1 entries.
            const std::int32_t e = k - (from - 1);
            std::string value;
            if (e < 0)
                value = cumulative ? F(0.0) : "-Infinity (no case in category " + I(k + 1) + "; analysed without it)";
            else if (e > inUse - 2)
                value = cumulative ? F(1.0) : "Infinity (no case in category " + I(k + 2) + "; analysed without it)";
            else
                value = F(values[i][static_cast<std::size_t>(e)]);
            line(std::string(label) + "[" + I(static_cast<std::int64_t>(i)) + "][" + I(k) + "] = " + value);
        }
        line("");
    }
}

void ResultReport::WriteCumulative(const std::vector<std::int32_t>& NCat, const Matrix& Cumx,
                                   const std::vector<std::int32_t>& low, const std::vector<std::int32_t>& K) {
    blocks("Cumx", NCat, Cumx, low, K);
}

void ResultReport::WriteThresholds(const std::vector<std::int32_t>& NCat, const Matrix& Cx,
                                   const std::vector<std::int32_t>& low, const std::vector<std::int32_t>& K) {
    blocks("Cx", NCat, Cx, low, K);
}

void ResultReport::WritePairStart(const std::string& nameX, const std::string& nameY, std::int32_t cases) {
    line("");
    line("Estimation for " + nameX + " and " + nameY + " started.");
    // Zero cases are still reported; only a negative count, the default, leaves the line out.
    if (cases >= 0) line("Cases with both values = " + I(cases));
}

void ResultReport::WritePairSummary(double mean, double q1, double median, double q3,
                                    double lower, double upper) {
    line("");
    line("rho...");
    line("mean = " + F(mean));
    line("Q1 = " + F(q1) + "   Med = " + F(median) + "   Q3 = " + F(q3));
    line("95% CI = [" + F(lower) + ", " + F(upper) + "]");
}

void ResultReport::WriteMatrix(const std::string& title, const std::vector<std::string>& VarName,
                               const Matrix& M) {
    line("");
    line(title);
    // Ten blanks stand over the column of row names, so the headings line up with the values.
    // VarName needs a name for each row of M.
    std::string header(10, ' ');
    for (const std::string& name : VarName) header += padR(name, 10);
    line(header);
    for (std::size_t i = 0; i < M.size(); ++i) {
        std::string row = padR(VarName[i], 10);
        for (double v : M[i]) row += padR(F(v), 10);
        line(row);
    }
}

}  // namespace polychoric
