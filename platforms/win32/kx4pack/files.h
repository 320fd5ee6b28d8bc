// Files and folders for the packager: paths are UTF-8 here and wide for
// Windows.
#pragma once

#include "manifest.h"
#include "pack_format.h"

#include <functional>
#include <string>
#include <vector>

namespace kx4pack {

std::wstring widen(const std::string &utf8);
std::string narrow(const std::wstring &wide);

// The whole file; PackageError "cannot read <path>: <reason>".
std::string readFile(const std::string &path);
// Writes data to a temporary file beside path, then renames it over path.
void replaceFile(const std::string &path, const std::string &data);
// A temporary file name in the folder of path, which is made first (with
// its parents) when missing.
std::string temporaryBeside(const std::string &path);
// Makes the folder of path (with its parents) when it is missing;
// PackageError "cannot make the folder of <path>: <folder>: <reason>".
void makeFolderOf(const std::string &path);

using Warn = std::function<void(const std::string &)>;

// Every regular file under folder, named relative to it with '/': linked
// folders are not entered (with a warning), files whose full path is in
// skip are left out. fixedTime < 0: each file's own time.
std::vector<Entry> collectEntries(const std::string &folder, const Manifest &manifest, long long fixedTime,
                                  const std::vector<std::string> &skip, const Warn &warn);

}  // namespace kx4pack
