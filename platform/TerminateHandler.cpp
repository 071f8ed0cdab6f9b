// What runs when an exception finds no handler. The C++ runtime's default prints the name of the
// exception's type to the standard error stream and then aborts; printing the name links the
// runtime's name demangler into the program, about a quarter of the executable. This program has
// no console to print to, so its own definition of that handler replaces the runtime's at link
// time and does the part that matters.
#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
