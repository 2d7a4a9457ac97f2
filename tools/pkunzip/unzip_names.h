// How an entry's stored name becomes the name of a file in the current directory: only the leaf
// after the last / or \ is kept (the archive's folders are not recreated), bytes DOS refuses in a
// name become '_', the name is upper-cased as DOS creates names, and a name already in use (without
// regard to case) gets the first free NAME~N.EXT. A DOS device name (CON, NUL, COM1 ...) gets a
// leading '_', as DOS would open the device instead of a file.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace archex::tools {

// The longest leaf created, in bytes: longer ones are shortened (the host allows 255).
inline constexpr size_t kMaxLeaf = 200;

// The leaf of a stored name made safe to create in one directory.
struct SafeName {
  std::string name;        // upper-case leaf; empty when the entry has no usable name
  bool refused = false;    // the leaf is "." or ".." (or empty while the stored name is not)
  bool replaced = false;   // a byte DOS refuses became '_', or a device name got a leading '_'
  bool device = false;     // the leaf was a DOS device name
  bool had_path = false;   // folders, a drive or a root were dropped from the stored name
  bool trimmed = false;    // leading dots or blanks, trailing dots or blanks were dropped (a
                           // name DOS would hide or could not tell from another)
  bool shortened = false;  // the leaf was longer than kMaxLeaf
};

// The safe leaf of a stored entry name (host text). A name that ends in / or \ (a folder) gives
// an empty name that is not refused; a leaf of dots only is refused. Applied to its own result,
// it gives that result unchanged.
SafeName safe_leaf(std::string_view stored);

// NAME~N.EXT for NAME.EXT (the extension is what follows the last dot that is not the first byte).
std::string numbered_name(std::string_view name, unsigned n);

// The names in use in the target directory, compared without regard to case.
class NameTable {
 public:
  // Records a name as in use.
  void add(std::string_view name);
  bool contains(std::string_view name) const;
  // The name itself when free, otherwise the first free numbered_name; the result is recorded.
  std::string claim(std::string_view name);
  // The same choice without recording it, for a caller whose exclusive create tells it when the
  // name was taken after all (it then adds the name and chooses again): the table then holds
  // only the names that were there before and the ones that clashed, not every file made.
  std::string choose(std::string_view name);

 private:
  std::set<std::string> used_;                   // upper-cased
  std::map<std::string, unsigned> next_number_;  // upper-cased name: the next N to try
};

}  // namespace archex::tools
