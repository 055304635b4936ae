// Reading cost: the first and second pass over a marker-format file with
// very wide lines (FIELDS codes per row, 3 rows; the variables are capped at
// the largest count accepted, the rest of a row is ignored), and over a
// 1,000-variable file of 2,001 cases. Wall time per reading.
// usage: read_bench [FIELDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "input/DataFile.h"

namespace {

std::string markerFile(int vars, int cases, int fields) {
    std::string s = "/\r\n" + std::to_string(vars) + "\r\n/\r\n";
    for (int j = 0; j < vars; ++j) s += "2 ";
    s += "\r\n/\r\nl";
    for (int j = 0; j < vars; ++j) s += " v" + std::to_string(j);
    s += "\r\n/\r\n";
    for (int k = 0; k < cases; ++k) {
        s += "c" + std::to_string(k);
        for (int j = 0; j < fields; ++j) s += (j + k) % 2 ? " 1" : " 2";
        s += "\r\n";
    }
    return s + "/\r\n";
}

double readSeconds(const std::string& bytes) {
    const auto start = std::chrono::steady_clock::now();
    polychoric::DataFileReader r;
    r.ScanBytes("bench.txt", bytes);
    r.ReopenBytes("bench.txt", bytes);
    r.ReadData();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int fields = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int vars = std::min(fields, static_cast<int>(polychoric::kMaxVariables));
    std::printf("%d fields per line, 3 rows: %.3f s\n", fields, readSeconds(markerFile(vars, 3, fields)));
    std::printf("1000 variables, 2001 cases: %.3f s\n", readSeconds(markerFile(1000, 2001, 1000)));
}
