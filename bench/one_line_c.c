/* The smallest C program that prints one line and waits for a key (the end of
   its input ends it too): the yardstick of a start that needs only the C
   library, built twice, linked dynamically (one_line_c) and statically
   (one_line_c_static, as the program is). */
#include <stdio.h>

int main(void) {
  if (puts("One line.") < 0 || fflush(stdout) != 0) return 1;
  return getchar() == EOF && ferror(stdin);
}
