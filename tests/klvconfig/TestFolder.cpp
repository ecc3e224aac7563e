/*
 * Implements CTestFolder. The constructor makes a newly named folder under the system temporary
 * folder, and the accessors build paths and read or write whole files as raw bytes. The destructor
 * removes the folder with everything in it and ignores any error.
 */
#include "TestFolder.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

CTestFolder::CTestFolder()
{
    std::random_device random;
    // Names come from random numbers, and create_directory returns false when the name already
    // exists. Up to 100 names are tried before giving up.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = std::filesystem::temp_directory_path() / ("klvsettings-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            m_Path = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary folder could be made");
}

CTestFolder::~CTestFolder()
{
    // The error_code overload keeps remove_all from throwing inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_Path, ignored);
}

std::string CTestFolder::Folder() const
{
    return m_Path.string() + "/";
}

std::string CTestFolder::PathOf(const std::string& name) const
{
    return (m_Path / name).string();
}

void CTestFolder::WriteBytes(const std::string& name, const std::string& bytes) const
{
    // Binary mode keeps the bytes unchanged, and trunc cuts any longer file that was there before.
    std::ofstream file(m_Path / name, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked once after the write, so a failed open and a failed write both throw.
    if (!file)
        throw std::runtime_error("cannot write " + name);
}

std::string CTestFolder::ReadBytes(const std::string& name) const
{
    std::ifstream file(m_Path / name, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + name);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> CTestFolder::Entries() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_Path))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no set order; sorting lets tests compare the result with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}
