/* The smallest C program that prints one line and exits, linked dynamically
   as usual: the yardstick of a start that loads only the C library. */
#include <stdio.h>

int main(void) { return puts("One line.") < 0; }
