// Any bytes as a data file, in the marker format, as a CSV table, as each
// statistics package's file (through ReadStat) and as each workbook (through
// libzip and expat): the reader either rejects them with its error or
// yields a data set that the report writer and the summary stage turn into a
// report, without undefined behaviour. The estimation itself is left out (it
// takes seconds per pair), and so are data sets too large to summarise quickly.
#include <cstddef>
#include <cstdint>
#include <string>

#include "input/DataFile.h"
#include "output/ResultReport.h"
#include "run/Stages.h"

namespace {

void readAs(const char* name, const std::string& bytes) {
    polychoric::DataFileReader reader;
    polychoric::ResultReport report;
    try {
        reader.ScanBytes(name, bytes);
        reader.ReopenBytes(name, bytes);
        report.OpenMemory();
        report.WriteHead(name);
        const polychoric::DataSet& d = reader.data;
        if (polychoric::ReadData(reader, report) == 0 && static_cast<long>(d.NVar) * d.N < 200000) {
            polychoric::CheckUsable(d);
            report.WriteDataSummary(d.NVar, d.VarName, d.NCat, d.N, d.Dat, d.table ? &d : nullptr);
            const polychoric::Summary s = polychoric::SummariseData(d, report);
            report.WriteMatrix("r (means) ...", d.VarName, s.r);
        }
        report.Close();
    } catch (const polychoric::DataFileError&) {
    } catch (const polychoric::UnusableDataError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const char* name : {"fuzz.txt", "fuzz.csv", "fuzz.sav", "fuzz.por", "fuzz.dta", "fuzz.sas7bdat", "fuzz.xpt",
                             "fuzz.xlsx", "fuzz.ods"})
        readAs(name, bytes);
    return 0;
}
