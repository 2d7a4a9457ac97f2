// Keeps the layer's library non-empty until its first source lands.
namespace archex { [[maybe_unused]] static int files_placeholder = 0; }
