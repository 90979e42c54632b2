// The texts of the dialogue and the typical run, shared by the whole-program
// tests: topic Best pizza, 2 answers, the question Which pizza / do you like
// best, the answers Cheese and Pepperoni, identifier 7, with a subject list
// that already holds one line.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/layers.h"
#include "support/run_program.h"

namespace tallygen::test {

inline const std::vector<std::string> instruction_rows = {
    "The file will create a Vote Subject File.  Max Question lines is",
    "10.  There can be no more then 76 characters, and each line must",
    "end with a return.  There can be no more then 15 possible answers",
    "No commas are allowed in the questions or answers.",
    "",
    "",
};
inline const std::string question_ruler = "[" + std::string(75, '-') + "]";
inline const std::string answer_ruler = "[" + std::string(77, '-') + "]";

inline const std::string old_subject_list = "[3] - Old topic\r\n";
inline const std::vector<std::string> typical_replies = {
    "Best pizza", "2", "Which pizza", "do you like best", "", "Cheese", "Pepperoni", "7"};

// The screen at the end of the typical run, row by row.
inline const std::vector<std::string> typical_final_screen = {
    "The file will create a Vote Subject File.  Max Question lines is",
    "10.  There can be no more then 76 characters, and each line must",
    "end with a return.  There can be no more then 15 possible answers",
    "No commas are allowed in the questions or answers.",
    "",
    "",
    "TOPIC: ? Best pizza",
    "Number of Answers: 2",
    "",
    "Enter the question. (Return on a blank line quits)",
    "",
    "",
    "[---------------------------------------------------------------------------]",
    "? Which pizza",
    "? do you like best",
    "?",
    "",
    "Now enter the  2  answers",
    "[-----------------------------------------------------------------------------]",
    "# 1 ? Cheese",
    "# 2 ? Pepperoni",
    "",
    "Number of the Vote File? 7",
    "",
    "",
};

// Standard output of the typical run when it is not the terminal: every row
// with CR LF, each prompt followed by the accepted line and CR LF.
inline const std::string typical_output =
    "The file will create a Vote Subject File.  Max Question lines is\r\n"
    "10.  There can be no more then 76 characters, and each line must\r\n"
    "end with a return.  There can be no more then 15 possible answers\r\n"
    "No commas are allowed in the questions or answers.\r\n"
    "\r\n"
    "\r\n"
    "TOPIC: ? Best pizza\r\n"
    "Number of Answers: 2\r\n"
    "\r\n"
    "Enter the question. (Return on a blank line quits) \r\n"
    "\r\n"
    "\r\n" +
    question_ruler +
    "\r\n"
    "? Which pizza\r\n"
    "? do you like best\r\n"
    "? \r\n"
    "\r\n"
    "Now enter the  2  answers\r\n" +
    answer_ruler +
    "\r\n"
    "# 1 ? Cheese\r\n"
    "# 2 ? Pepperoni\r\n"
    "\r\n"
    "Number of the Vote File? 7\r\n";

// The files of the typical run, as hex pairs.
inline const std::string typical_s_file = "20 30 20 0D 0A 20 30 20 0D 0A";
inline const std::string typical_p_file =
    "20 32 20 0D 0A 20 32 20 0D 0A 57 68 69 63 68 20 70 69 7A 7A 61 0D 0A 64 6F 20 79 6F 75 20 6C "
    "69 6B 65 20 62 65 73 74 0D 0A 43 68 65 65 73 65 0D 0A 50 65 70 70 65 72 6F 6E 69 0D 0A";
inline const std::string typical_subject_list =
    "5B 33 5D 20 2D 20 4F 6C 64 20 74 6F 70 69 63 0D 0A 5B 37 5D 20 2D 20 42 65 73 74 20 70 69 7A "
    "7A 61 0D 0A";

// The four files of the typical run, byte for byte, and nothing else.
inline void expect_typical_files(const TempDir& work) {
  EXPECT_TRUE(work.exists("VOTE.U7"));
  EXPECT_EQ(work.read("VOTE.U7"), "");
  EXPECT_EQ(hex(work.read("VOTE.S7")), typical_s_file);
  EXPECT_EQ(hex(work.read("VOTE.P7")), typical_p_file);
  EXPECT_EQ(hex(work.read("VOTE")), typical_subject_list);
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(work.path)) ++files;
  EXPECT_EQ(files, 4);
}

// Standard input for a run: each reply ended by CR LF, as a terminal's Enter and a line feed.
inline std::string input_lines(const std::vector<std::string>& replies) {
  std::string input;
  for (const std::string& reply : replies) input += reply + "\r\n";
  return input;
}

}  // namespace tallygen::test
