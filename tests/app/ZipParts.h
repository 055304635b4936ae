#pragma once
// A ZIP archive built in memory from its parts (name, bytes) by libzip, for
// tests that need workbooks. Throws when libzip cannot make it.
#include <zip.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

inline std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& parts) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(buffer);
    zip_t* z = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!z) throw std::runtime_error("libzip cannot open an archive in memory");
    for (const auto& [name, text] : parts)
        zip_file_add(z, name.c_str(), zip_source_buffer(z, text.data(), text.size(), 0), ZIP_FL_ENC_UTF_8);
    if (zip_close(z) != 0) throw std::runtime_error("libzip cannot write the archive");
    std::string bytes;
    zip_source_open(buffer);
    char chunk[4096];
    for (zip_int64_t n; (n = zip_source_read(buffer, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(n));
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}
