#pragma once
// Reading a ZIP archive back in the backtester's tests.
#include <zip.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vt::bttest {

struct ZipEntry {
    std::string name;
    std::string content;
    int method = -1;  // compression method (ZIP_CM_DEFLATE, ...)
};

// Every entry of the archive, in archive order; std::runtime_error when it cannot be read.
inline std::vector<ZipEntry> zip_entries(const std::string& archive) {
    int code = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &code);
    if (!za) throw std::runtime_error("cannot open the archive " + archive);
    std::vector<ZipEntry> out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        std::string content(st.size, '\0');
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        if (!f || zip_fread(f, content.data(), st.size) != static_cast<zip_int64_t>(st.size)) {
            if (f) zip_fclose(f);
            zip_discard(za);
            throw std::runtime_error("cannot read " + std::string(st.name) + " in " + archive);
        }
        zip_fclose(f);
        out.push_back({st.name, content, st.comp_method});
    }
    zip_discard(za);
    return out;
}

inline std::vector<std::string> zip_names(const std::string& archive) {
    std::vector<std::string> out;
    for (const auto& e : zip_entries(archive)) out.push_back(e.name);
    return out;
}

}  // namespace vt::bttest
