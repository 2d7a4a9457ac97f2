// Host paths and directory readings as the drives use them: joining a name to a folder, following
// symbolic links, the test that a place lies inside a drive's root, and the names of a folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace archex::platform {

// dir + "/" + name (one slash).
std::string join_host_path(const std::string& dir, std::string_view name);

// realpath(3): the path with every symbolic link followed; nothing when it cannot be resolved.
std::optional<std::string> real_path(const std::string& p);

// Whether real (a realpath) is root_real or lies below it.
bool inside(const std::string& root_real, const std::string& real);

// The host names in a directory, "." and ".." left out, sorted bytewise when sorted is set.
// Nothing is stat()ed: DOS names and aliases follow from the names alone, so finding a name costs
// one reading of the directory however many entries it holds. A directory that cannot be read
// throws DosFailure.
std::vector<std::string> read_names(const std::string& host_dir, bool sorted = true);

// The errno with which the host would refuse a new entry in a directory (no write or search
// permission for the effective user, a read-only file system), or 0 when it would allow one.
int creation_refusal(const std::string& host_dir);

}  // namespace archex::platform
