// The yardstick for the bytes sent to the terminal: the typical dialogue's
// texts and prompts, every line read by GNU readline. The Insert key switches
// readline's overwrite mode, as Ins switches tallygen's insert mode.
#include <readline/readline.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string ask(const char* prompt) {
  char* line = readline(prompt);
  if (line == nullptr) std::exit(62);
  std::string text = line;
  std::free(line);
  return text;
}

}  // namespace

int main() {
  char insert_key[] = "\"\\e[2~\": overwrite-mode";  // readline writes into it
  rl_parse_and_bind(insert_key);
  std::fputs("\033[H\033[J", stdout);
  std::puts("The file will create a Vote Subject File.  Max Question lines is");
  std::puts("10.  There can be no more then 76 characters, and each line must");
  std::puts("end with a return.  There can be no more then 15 possible answers");
  std::puts("No commas are allowed in the questions or answers.\n\n");
  ask("TOPIC: ? ");
  const int answers = std::atoi(ask("Number of Answers: ").c_str());
  std::puts("\nEnter the question. (Return on a blank line quits) \n\n");
  std::puts("[---------------------------------------------------------------------------]");
  for (int line = 1; line <= 10; ++line)
    if (ask("? ").empty()) break;
  std::printf("\nNow enter the  %d  answers\n", answers);
  std::puts("[-----------------------------------------------------------------------------]");
  for (int answer = 1; answer <= answers; ++answer)
    ask(("# " + std::to_string(answer) + " ? ").c_str());
  std::puts("");
  ask("Number of the Vote File? ");
  return 0;
}
