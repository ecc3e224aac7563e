// CTestFolder: a fresh folder under the system's temporary folder for one test,
// removed with everything in it when the object goes. Reads and writes whole
// files as bytes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class CTestFolder
{
public:
    CTestFolder();
    ~CTestFolder();
    CTestFolder(const CTestFolder&) = delete;
    CTestFolder& operator=(const CTestFolder&) = delete;

    // The folder's path with a trailing separator, as the program folder is kept.
    std::string Folder() const;
    std::string PathOf(const std::string& name) const;
    void WriteBytes(const std::string& name, const std::string& bytes) const;
    std::string ReadBytes(const std::string& name) const;
    // Names of the entries in the folder, sorted.
    std::vector<std::string> Entries() const;

private:
    std::filesystem::path m_Path;
};
