// The smallest C++ program that prints one line and exits: the yardstick for
// the program's start-up time and memory.
#include <iostream>

int main() { std::cout << "One line." << std::endl; }
