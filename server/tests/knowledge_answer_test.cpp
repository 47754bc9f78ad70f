// Knowledge answers composed from passages: whole sentences without the documents' Markdown
// marks, both halves of a two-part question, numbered citations; and the summary of one document.
#include <gtest/gtest.h>

#include "knowledge/answer.h"

namespace velmora::knowledge {
namespace {

// The sentence indexes used below count headings too: s[0] is the title, s[1] "Annual leave", s[2]
// and s[3] its two sentences, s[4] "Requesting leave" and s[5] the first list item. Adding,
// removing or moving a line here shifts them.
const char* kPolicy =
    "# Leave policy\n\n"
    "## Annual leave\n\n"
    "Every employee gets **25 days** of paid annual leave per calendar year. Unused days expire on 31 March.\n\n"
    "## Requesting leave\n\n"
    "- Requests are made in the HR portal at least two weeks ahead.\n"
    "- Your manager approves or declines within three working days.\n\n"
    "## Sick leave\n\n"
    "Report sickness to your manager before 9:00 on the first day.";

TEST(KnowledgeAnswer, SentencesLoseTheirMarksAndStayWhole) {
  std::vector<std::string> s = sentences_of(kPolicy);
  // Fatal, because the checks below index up to s[5] and a shorter vector would be read past its
  // end.
  ASSERT_GE(s.size(), 8u);
  EXPECT_EQ(s[0], "Leave policy:");
  EXPECT_EQ(s[2], "Every employee gets 25 days of paid annual leave per calendar year.");
  EXPECT_EQ(s[3], "Unused days expire on 31 March.");
  EXPECT_EQ(s[5], "Requests are made in the HR portal at least two weeks ahead.");
}

TEST(KnowledgeAnswer, QuestionsSplitIntoTheirParts) {
  struct Case {
    const char* question;
    std::vector<std::string> parts;
  };
  // The joining "and" or ";" and the closing question mark are dropped from the parts. An "and"
  // between two nouns must not split: "terms and conditions" stays one part, while "and how do I"
  // starts a second.
  for (const Case& c : std::vector<Case>{
           {"How many days of annual leave do I get and how do I request leave?",
            {"How many days of annual leave do I get", "how do I request leave"}},
           {"What are the terms and conditions?", {"What are the terms and conditions"}},
           {"Who approves leave; when do unused days expire", {"Who approves leave", "when do unused days expire"}},
       }) {
    EXPECT_EQ(question_parts(c.question), c.parts) << c.question;
  }
}

TEST(KnowledgeAnswer, BothHalvesOfATwoPartQuestionAreAnsweredWithCitations) {
  std::vector<SearchHit> hits = {{"d1", "policy.md", "", kPolicy, -2},
                                 {"d2", "handbook.md", "", "Welcome to the team.", -1}};
  KnowledgeAnswer a = answer_from_passages("How many days of annual leave do I get and how do I request leave?", hits);
  ASSERT_TRUE(a.answered);
  // The [1] after the sentence is the number of its entry under Sources, so the text, the source
  // list and a.citations have to agree on the numbering.
  EXPECT_NE(a.markdown.find("Every employee gets 25 days of paid annual leave per calendar year. [1]"),
            std::string::npos)
      << a.markdown;
  EXPECT_NE(a.markdown.find("Requests are made in the HR portal at least two weeks ahead. [1]"), std::string::npos)
      << a.markdown;
  // The answer writes bold marks of its own, as in "**Sources**", so a search for a bare "**"
  // would fail. "**25" can come only from the raw passage.
  EXPECT_EQ(a.markdown.find("**25"), std::string::npos);
  EXPECT_EQ(a.markdown.find("##"), std::string::npos);
  EXPECT_NE(a.markdown.find("**Sources**\n1. policy.md"), std::string::npos) << a.markdown;
  ASSERT_EQ(a.citations.size(), 1u);  // the handbook answered nothing
  EXPECT_EQ(a.citations[0].name, "policy.md");
}

TEST(KnowledgeAnswer, APartNothingAnswersIsSaidSo) {
  std::vector<SearchHit> hits = {{"d1", "policy.md", "", kPolicy, -2}};
  KnowledgeAnswer a = answer_from_passages("How many days of annual leave and what is the parking fee?", hits);
  EXPECT_NE(a.markdown.find("25 days"), std::string::npos);
  // The bytes E2 80 9C and E2 80 9D are curly quotes in UTF-8. The unanswered part is quoted
  // without its question mark, and the half that has an answer is still given.
  EXPECT_NE(a.markdown.find("I found nothing in your documents about \xE2\x80\x9Cwhat is the parking fee\xE2\x80\x9D."),
            std::string::npos)
      << a.markdown;
}

TEST(KnowledgeAnswer, ADocumentSummaryGivesItsHeadingsAndKeySentences) {
  KnowledgeAnswer a = summarise_document({"policy.md", kPolicy});
  // The level-one title is listed together with the level-two headings, in document order.
  EXPECT_NE(a.markdown.find("It covers Leave policy, Annual leave, Requesting leave and Sick leave."),
            std::string::npos)
      << a.markdown;
  EXPECT_NE(a.markdown.find("- Every employee gets 25 days of paid annual leave per calendar year. [1]"),
            std::string::npos);
  EXPECT_NE(a.markdown.find("- Report sickness to your manager before 9:00 on the first day. [1]"), std::string::npos);
  EXPECT_EQ(a.markdown.find("##"), std::string::npos);
}

}  // namespace
}  // namespace velmora::knowledge
