// host_dir.h - a scratch folder of host files for a test: made fresh, removed at
// the end, with helpers to write a file of a given size and read one back.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qmx560::test {

class HostDir {
public:
    explicit HostDir(const std::string &name)
        : m_path(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~HostDir() {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    HostDir(const HostDir &) = delete;
    HostDir &operator=(const HostDir &) = delete;

    // The folder's path, with a trailing "/".
    std::string Path() const { return m_path.string() + "/"; }
    // Writes nSize bytes, byte i being (i * 31 + 7) or bFill when given; returns the path.
    std::string MakeFile(const std::string &name, size_t nSize, int nFill = -1) const {
        std::string path = Path() + name;
        std::ofstream out(path, std::ios::binary);
        for (size_t i = 0; i < nSize; ++i) out.put(static_cast<char>(nFill >= 0 ? nFill : static_cast<int>(i * 31 + 7)));
        return path;
    }
    static std::vector<uint8_t> Content(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    static bool Exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

private:
    std::filesystem::path m_path;
};

}  // namespace qmx560::test
