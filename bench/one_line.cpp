// The smallest C++ program that prints one line and waits for a key (the end
// of its input ends it too): the yardstick of a start that loads libstdc++.
#include <iostream>

int main() {
  std::cout << "One line." << std::endl;
  std::cin.get();
}
