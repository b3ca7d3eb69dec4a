// The INSERT line scanner: both example tables, white space and letter case beyond ASCII,
// bounds, and agreement of the one-column lookup with the full row.
#include "delta/insert_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "tests/support/simd_levels.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using Values = std::vector<std::string>;

// An empty list and a list with one empty string are different results. The text '' is one empty
// value, while an empty text, or one of blanks and commas, holds none.
struct SplitCase {
  std::string text;
  Values values;
};

class SplitValues : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitValues, YieldsTheValuesInOrder) {
  // The case names are bare indexes, so the input is streamed to show which text failed.
  EXPECT_EQ(split_sql_csv_values(GetParam().text), GetParam().values) << GetParam().text;
}

// The empty field in a,,b yields no value, so two come out, not three. A closing quote ends a
// value even without a comma, which makes 'abc'x two values, and a backslash escapes nothing. A
// field holding just the wide blank U+3000 does give an empty value, unlike one of ASCII blanks.
// Literals such as "\xC2\xA0" "AB12" are cut in two because a hex escape would otherwise take in
// the A and B as further hex digits.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitValues,
    ::testing::Values(
        SplitCase{"'AB12','CD34'", {"AB12", "CD34"}},
        SplitCase{"a,,b", {"a", "b"}},
        SplitCase{"'abc'x", {"abc", "x"}},
        SplitCase{"'abc", {"abc"}},
        SplitCase{"'it''s'", {"it's"}},
        SplitCase{"''", {""}},
        SplitCase{"NULL, 12", {"NULL", "12"}},
        SplitCase{"'a,b',c", {"a,b", "c"}},
        SplitCase{"' a b ' , c d", {" a b ", "c d"}},
        SplitCase{"", {}},
        SplitCase{" , ,\t, ", {}},
        // Beyond the table: quotes, separators and white space in their corners.
        SplitCase{"\"q, r\"", {"\"q", "r\""}},
        SplitCase{"'a\\'b'", {"a\\", "b'"}},
        SplitCase{"'ab'''", {"ab'"}},
        SplitCase{"'ab''", {"ab'"}},
        SplitCase{"'x\ny',z", {"x\ny", "z"}},
        SplitCase{"a\rb\nc", {"a", "b", "c"}},
        SplitCase{"\xC2\xA0" "AB12\xE3\x80\x80,'\xE2\x80\xA8'", {"AB12", "\xE2\x80\xA8"}},
        SplitCase{"\xE3\x80\x80,x", {"", "x"}},
        SplitCase{"a b\xC2\x85", {"a b"}},
        SplitCase{"\x1C" "v\x1F", {"v"}}),
    [](const auto& info) { return std::to_string(info.index); });

struct ParseCase {
  std::string line;
  // nullopt means the line yields no row at all; a column and value count that differ give this,
  // not a shorter row.
  std::optional<InsertRow> row;
};

class ParseLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseLine, GivesTheRowOrNothing) {
  EXPECT_EQ(parse_insert_into_hash_line(GetParam().line), GetParam().row) << GetParam().line;
}

// Two tests read this table: ParseLine checks the rows themselves, and LookupValue checks that the
// one-column lookup agrees with them. A new entry is therefore covered by both.
const std::vector<ParseCase>& parse_cases() {
  // The value text runs from the parenthesis after VALUES to the last one in the line. With the
  // tail "-- note (x)" the text is 'AB12'); -- note (x and splits into two values for one column,
  // so there is no row. With VALUES(AB12) -- (x) the unquoted text stays one value, and the row
  // holds "AB12) -- (x". A name given twice, as in md5,MD5, leaves one entry with the later value.
  static const std::vector<ParseCase> cases = {
      {"INSERT INTO FILE(sha256,sha1,md5) VALUES('EE56','CD34','AB12');",
       InsertRow{{"sha256", "EE56"}, {"sha1", "CD34"}, {"md5", "AB12"}}},
      {"INSERT INTO METADATA(crc32,MD5,SHA1) VALUES('0F0F','AB12','CD34');",
       InsertRow{{"crc32", "0F0F"}, {"md5", "AB12"}, {"sha1", "CD34"}}},
      {"insert into file(md5) VALUES('AB12');", InsertRow{{"md5", "AB12"}}},
      {"INSERT INTO FILE (md5) VALUES ('AB12') ;", InsertRow{{"md5", "AB12"}}},
      {"INSERT INTO FILE(md5) values('AB12');", std::nullopt},
      {"INSERT INTO FILES(md5) VALUES('AB12');", std::nullopt},
      {"INSERT INTO PKG(md5) VALUES('AB12');", std::nullopt},
      {"INSERT INTO  FILE(md5) VALUES('AB12');", std::nullopt},
      {"INSERT INTO FILE(md5,sha1) VALUES('AB12');", std::nullopt},
      {"INSERT INTO FILE(md5,sha1) VALUES('AB12',NULL);",
       InsertRow{{"md5", "AB12"}, {"sha1", "NULL"}}},
      {"INSERT INTO FILE(md5,sha1) VALUES('AB12',,'CD34');",
       InsertRow{{"md5", "AB12"}, {"sha1", "CD34"}}},
      {"INSERT INTO FILE(md5,sha1) VALUES('AB12','CD34'),('EE56','FF78');", std::nullopt},
      {"INSERT INTO FILE(md5,MD5) VALUES('AB12','CD34');", InsertRow{{"md5", "CD34"}}},
      {"INSERT INTO FILE(md5) VALUES('AB)12');", InsertRow{{"md5", "AB)12"}}},
      {"INSERT INTO FILE(md5) VALUES('AB12'); -- note (x)", std::nullopt},
      {"INSERT INTO FILE(md5) VALUES('AB12'", std::nullopt},
      // The statement need not start the line; a later table text satisfies the quick test.
      {"-- x INSERT INTO METADATA(md5) VALUES(AB12)", InsertRow{{"md5", "AB12"}}},
      {"INSERT INTO \"FILE\"(md5) VALUES('AB12'); insert into file", std::nullopt},
      {"INSERT INTO main.FILE(md5) VALUES('AB12');", std::nullopt},
      {"INSERT INTO FILE(md5) VALUES(AB12) -- (x)", InsertRow{{"md5", "AB12) -- (x"}}},
      {"INSERT INTO FILE(md5,sha1) VALUES('AB12','CD34)", InsertRow{{"md5", "AB12"}, {"sha1", "CD34"}}},
      {"INSERT INTO FILE(md5) VALUES)x(", std::nullopt},  // empty value text: no value
      {"INSERT INTO FILE(,md5) VALUES('','AB12')", InsertRow{{"", ""}, {"md5", "AB12"}}},
      {"INSERT INTO FILE(,md5) VALUES(,'AB12')", std::nullopt},
      {"INSERT INTO FILE(md5 VALUES('AB12')", std::nullopt},
      {"INSERT INTO FILE(md5) VALUE('AB12')", std::nullopt},
      {"INSERT INTO FILE(md5) VALUES 'AB12'", std::nullopt},
      {"INSERT INTO FILE(a,b) VALUES('VALUES(1)','x') VALUES", InsertRow{{"a", "VALUES(1)"}, {"b", "x"}}},
      // Column names: trimmed, then double quotes, then backquotes; only keys are lowered.
      {"INSERT INTO FILE( \"Md5\" ,`SHA1`,`\"x\"`,\" s p \") VALUES('ab','Cd','e','f')",
       InsertRow{{"md5", "ab"}, {"sha1", "Cd"}, {"\"x\"", "e"}, {" s p ", "f"}}},
      {"INSERT INTO FILE(\xC2\xA0md5\xE3\x80\x80) VALUES(\xC2\x85" "AB12\xE2\x80\xA8)",
       InsertRow{{"md5", "AB12"}}},
      // The statement pattern takes any Unicode white space...
      {"x insert into file y INSERT\xE3\x80\x80INTO\xC2\xA0" "FILE\xC2\x85(md5) VALUES('AB12')",
       InsertRow{{"md5", "AB12"}}},
      {"INSERT\xE2\x80\xA8INTO METADATA (sha1) VALUES('CD34') insert into file",
       InsertRow{{"sha1", "CD34"}}},
      // ...but the quick test wants one ASCII blank between the words.
      {"INSERT INTO\xC2\xA0" "FILE(md5) VALUES('AB12');", std::nullopt},
      // Letter case as Unicode folds it: dotless and dotted I are i, long s is s...
      {"\xC4\xB1" "n\xC5\xBF" "ert \xC4\xB0nto file(md5) VALUES('AB12') insert into file",
       InsertRow{{"md5", "AB12"}}},
      // ...and the Kelvin sign is a name letter, so the first statement names no table.
      {"INSERT INTO FILE\xE2\x84\xAA(sha1) insert into file(md5) VALUES('AB12')", std::nullopt},
      {"INSERT INTO FILEX(sha1) insert into file(md5) VALUES('AB12')", std::nullopt},
      {"INSERT INTO FILE+(sha1) insert into file(md5) VALUES('AB12')", InsertRow{{"md5", "AB12"}}},
      // Bytes that are not UTF-8 are never white space or letters.
      {"INSERT INTO FILE(md5\xC2) VALUES('AB12')", InsertRow{{"md5\xC2", "AB12"}}},
      {"INSERT INTO FILE(md5) VALUES(\xE3\x80)", InsertRow{{"md5", "\xE3\x80"}}},
      {"\xC4 INSERT INTO FILE(md5) VALUES('\xFF')", InsertRow{{"md5", "\xFF"}}},
  };
  return cases;
}

// A test's number is the zero-based position in the table, so an entry inserted in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, ParseLine, ::testing::ValuesIn(parse_cases()),
                         [](const auto& info) { return std::to_string(info.index); });

TEST(ParseLine, MinimalDeltaExampleLinesPairEveryColumn) {
  // Seven names meet seven values. The doubled quote in the file name must not end its value, and
  // the unquoted 20 and 918002 come back as text.
  std::string line =
      "INSERT INTO FILE(sha256,sha1,md5,crc32,file_name,file_size,package_id) VALUES("
      "'17EA1961BCF66AEA4B330D6A8F287A7819787592B6C725109F0FF5F0F0845538',"
      "'60C2A7C9B6B03A537F5F0B983240D5D5D18FCBBD','7F36D4925668F5FAD85CFA145807B129',"
      "'1E86702A','O''Reilly sample.pdf',20,918002);";
  InsertRow expected = {{"sha256", "17EA1961BCF66AEA4B330D6A8F287A7819787592B6C725109F0FF5F0F0845538"},
                        {"sha1", "60C2A7C9B6B03A537F5F0B983240D5D5D18FCBBD"},
                        {"md5", "7F36D4925668F5FAD85CFA145807B129"},
                        {"crc32", "1E86702A"},
                        {"file_name", "O'Reilly sample.pdf"},
                        {"file_size", "20"},
                        {"package_id", "918002"}};
  EXPECT_EQ(parse_insert_into_hash_line(line), expected);
}

TEST(ParseLine, NeverReadsPastTheEndOfItsView) {
  // The bytes after each view would complete the statement if they were read.
  std::string full = "INSERT INTO FILE(md5) VALUES('AB12')";
  // The loop stops one short of the full length, because the last byte is the closing parenthesis
  // that makes the statement complete. Each shorter view must give no row.
  for (size_t n = 0; n < full.size(); ++n) {
    EXPECT_EQ(parse_insert_into_hash_line(std::string_view(full.data(), n)), std::nullopt) << n;
  }
  std::string quick = "INSERT INTO FILE(md5) VALUES('AB12') insert into file";
  // Here the missing part lies before the view: 12 bytes skip "INSERT INTO ", so the view starts
  // at FILE(md5). The "insert into file" at the end satisfies the quick test, but no column list
  // follows it, so no row may come out.
  EXPECT_EQ(parse_insert_into_hash_line(std::string_view(quick.data() + 12, quick.size() - 12)),
            std::nullopt);
  std::string values = "'a','b'";
  // Five bytes cover 'a',' and end just after an opening quote. That quote starts a value with
  // nothing in it, hence the empty second string; reading on would give b.
  EXPECT_EQ(split_sql_csv_values(std::string_view(values.data(), 5)), (Values{"a", ""}));
}

TEST(ParseLine, HugeLinesStayLinear) {
  // Quadratic scanning would take minutes on these.
  std::string names(2'000'000, ',');
  // Two million quoted empty values and 'AB' match the two million empty names and md5, so the
  // counts agree and the row is built.
  std::string values;
  for (int i = 0; i < 2'000'000; ++i) values += "'',";
  std::string line = "INSERT INTO FILE(" + names + "md5) VALUES(" + values + "'AB')";
  // The empty names are all the same key, so they collapse into one entry and the row has two
  // pairs.
  EXPECT_EQ(parse_insert_into_hash_line(line), (InsertRow{{"", ""}, {"md5", "AB"}}));
  std::string scratch;
  EXPECT_EQ(insert_line_value(line, "md5", scratch), "AB");
  std::string insert_run;
  // Each "insert into " looks like the start of a statement and fails at the next word, except the
  // last, which is followed by file.
  for (int i = 0; i < 200'000; ++i) insert_run += "insert into ";
  EXPECT_EQ(parse_insert_into_hash_line(insert_run + "file(md5) VALUES(x)"),
            (InsertRow{{"md5", "x"}}));
  // The long run of blanks suits the statement pattern but not the quick test, which wants a
  // single blank; the "insert into file" appended below satisfies that one.
  std::string spaces = "insert" + std::string(3'000'000, ' ') + "into file";
  EXPECT_EQ(parse_insert_into_hash_line(spaces + "(md5) VALUES(x) insert into file"),
            (InsertRow{{"md5", "x"}}));
}

// The value under the first column `key` of `row`, or nullptr.
const std::string* find_column(const InsertRow& row, std::string_view key) {
  // The binding is by reference, so the returned pointer leads into the row and is valid only
  // while the caller keeps that row.
  for (const auto& [name, value] : row) {
    if (name == key) return &value;
  }
  return nullptr;
}

// The one-column lookup of the extraction must say exactly what the row says.
void expect_lookup_agrees(std::string_view line) {
  std::optional<InsertRow> row = parse_insert_into_hash_line(line);
  // The empty key is a real column name in lines such as FILE(,md5), and "absent" asks for a
  // column the lines do not have.
  std::vector<std::string> keys = {"md5", "sha1", "", "absent"};
  if (row) {
    for (const auto& [name, value] : *row) keys.push_back(name);
  }
  for (const std::string& key : keys) {
    // The lookup may return a view into scratch, so scratch has to outlive the comparisons below.
    std::string scratch;
    std::optional<std::string_view> got = insert_line_value(line, key, scratch);
    // With no row, nothing is wanted for any key, so a lookup that finds a value in a rejected
    // line fails here.
    const std::string* want = row ? find_column(*row, key) : nullptr;
    if (want) {
      // This must be fatal, since the next line dereferences the result. It leaves only this
      // helper, not the calling test.
      ASSERT_TRUE(got) << line << " key " << key;
      EXPECT_EQ(*got, *want) << line << " key " << key;
    } else {
      EXPECT_FALSE(got) << line << " key " << key;
    }
  }
}

TEST(LookupValue, AgreesWithTheRowOnEveryTableLine) {
  for (const ParseCase& c : parse_cases()) expect_lookup_agrees(c.line);
  // md5 appears twice in different case, so the lookup must pass over it's and return the later
  // value, unescaped to y'.
  expect_lookup_agrees("INSERT INTO FILE(md5,sha1,MD5) VALUES('it''s','x','y''')");
  // The empty fields drop out, leaving two values for three columns: both sides must find nothing.
  expect_lookup_agrees("INSERT INTO FILE(md5,sha1,Md5) VALUES('a',,'b',)");
}

class FuzzCorpus : public testing::AtEachSimdLevel {};

TEST_P(FuzzCorpus, LookupAgreesWithTheRow) {
  namespace fs = std::filesystem;
  fs::path corpus = fs::path(QUORVANE_SOURCE_DIR) / "tests/fuzz/corpus/insert_parser";
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    // The whole file is passed as one line, including line breaks it may hold.
    expect_lookup_agrees(testing::read_file(entry.path().string()));
    ++files;
  }
  // Without this count an empty directory would pass with nothing checked.
  EXPECT_GE(files, 10u) << "seed corpus missing at " << corpus;
}
QUORVANE_AT_EACH_SIMD_LEVEL(FuzzCorpus);

// Value texts of data-line shape and of every near miss: quoted values with pairs, commas,
// blanks, control characters and wide white space inside; unquoted values; empty fields;
// stray quotes, blanks and tabs between values; lengths across the 64-byte words and the
// 512-byte limit of the lookup's bit-mask reading.
std::string random_value_text(std::mt19937_64& rng) {
  // Gives 0 to n - 1, so n must not be zero. Every call advances the shared generator, and adding
  // or moving one changes all later texts.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  // Quotes occur here only as pairs, so none of these pieces closes the value early.
  const std::vector<std::string> inside = {"A", "9", "x", " ", ",", "''", "\t", "\r", "\n",
                                           "\xC2\xA0", "(", ")", "\"", "\xFF"};
  const std::vector<std::string> unquoted = {"1", "Z", "NULL", "a b", "\xC2\xA0", "x'y", "-"};
  // The repeated empty strings are weights: four picks in ten add nothing.
  const std::vector<std::string> between = {"", "", "", "", " ", ",", "\t", "'", "\r", "\xE3\x80\x80"};
  std::string text;
  bool noisy = pick(2) == 0;  // else only the shape of data lines between values
  size_t values = pick(12);
  // One text in four may get a long value. Drawing the index `values` itself, or SIZE_MAX, matches
  // no position, and then every value stays short.
  size_t long_value = pick(4) == 0 ? pick(values + 1) : SIZE_MAX;
  for (size_t v = 0; v < values; ++v) {
    if (v > 0) text += ",";
    if (noisy) text += between[pick(between.size())];
    switch (pick(5)) {
      case 0:
        break;  // an empty field
      case 1:
        text += unquoted[pick(unquoted.size())];
        break;
      default: {
        text += "'";
        // A long value has 40 to 539 pieces, the others 0 to 69. Some pieces are two bytes, so the
        // byte length can be greater.
        size_t len = v == long_value ? 40 + pick(500) : pick(70);
        for (size_t i = 0; i < len; ++i) {
          text += pick(4) == 0 ? inside[pick(inside.size())] : std::string(1, static_cast<char>('A' + pick(26)));
        }
        if (pick(20) != 0) text += "'";  // now and then never closed
      }
    }
    if (noisy) text += between[pick(between.size())];
  }
  return text;
}

class RandomValueTexts : public testing::AtEachSimdLevel {};

TEST_P(RandomValueTexts, LookupAgreesWithTheRow) {
  std::mt19937_64 rng(20261215);
  for (int i = 0; i < 30000; ++i) {
    std::string text = random_value_text(rng);
    // Commas inside quotes are counted too, so this can exceed the real number of values: 'a,b',c
    // counts as three fields but splits into two values.
    size_t fields = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), ','));
    size_t fewer = static_cast<size_t>(rng() % 3);
    // Taking off up to two columns lets such texts still match: three fields less one gives two
    // columns for two values. Texts whose counts differ test that both sides reject the line.
    size_t columns = fields > fewer ? fields - fewer : 1;
    size_t md5_at = static_cast<size_t>(rng() % columns);
    std::string names;
    for (size_t c = 0; c < columns; ++c) {
      names += (c ? "," : "") + (c == md5_at ? std::string("md5") : "c" + std::to_string(c));
    }
    // A fatal failure in the helper returns only from the helper; this wrapper ends the loop as
    // well and names the case.
    ASSERT_NO_FATAL_FAILURE(expect_lookup_agrees("INSERT INTO FILE(" + names + ") VALUES(" + text + ");"))
        << "case " << i;
  }
}
QUORVANE_AT_EACH_SIMD_LEVEL(RandomValueTexts);

TEST(InsertValueReader, AnswersLikeTheLookupOverAStreamOfLines) {
  // Consecutive lines share their text up to VALUES in every way the cache could get wrong.
  std::vector<std::string> lines = {
      "INSERT INTO FILE(sha1,md5) VALUES('S1','AA');",
      "INSERT INTO FILE(sha1,md5) VALUES('S2','BB');",
      "INSERT INTO FILE(sha1,md5) VALUES('S3');",
      "INSERT INTO FILE(sha1,md5) VALUE('S3','CC');",
      "INSERT INTO FILE(sha1,md5) VALUES",
      "INSERT INTO FILE(sha1,md5) VALUESX('S4','DD')",
      "INSERT INTO FILE(sha1,md5) ",
      "INSERT INTO FILE(sha1,md5) VALUES('S5','EE') VALUES('x')",
      "INSERT INTO FILE(sha1,MD5) VALUES('S6','FF');",
      "INSERT INTO FILE(sha1,MD5) VALUES('S6','FF'",
      "INSERT INTO FILE(sha1) VALUES('S7');",
      "INSERT INTO FILE(sha1) VALUES('S7');",
      "INSERT INTO FILES(md5) VALUES('GG'); insert into file",
      "INSERT INTO FILES(md5) VALUES('GG');",
      "INSERT INTO \"FILE\"(md5) VALUES('HH') insert into metadata",
      "INSERT INTO \"FILE\"(md5) VALUES('HH')",
      "x(md5) VALUES('II') INSERT INTO FILE",
      "x(md5) VALUES('II') INSERT INTO FILE(md5)",
      "INSERT INTO METADATA(md5,md5) VALUES('JJ','KK')",
      "INSERT INTO METADATA(md5,md5) VALUES('JJ','K''K')",
      "INSERT INTO METADATA(md5,md5)VALUES('LL','MM')",
      "",
      "INSERT INTO METADATA(md5,md5)VALUES('LL','MM')",
  };
  for (const char* key : {"md5", "sha1", "absent"}) {
    // One reader takes the whole list, so what it keeps from one line meets the next. The order of
    // the lines is part of the test, and sorting or regrouping them would lose the transitions.
    InsertValueReader reader(key);
    for (const std::string& line : lines) {
      std::string scratch;
      std::optional<std::string_view> want = insert_line_value(line, key, scratch);
      std::optional<std::string> want_text;
      // Both answers are copied into strings as optionals, so a missing value and an empty one
      // stay different in the comparison.
      if (want) want_text = std::string(*want);
      std::optional<std::string_view> got = reader.value(line);
      std::optional<std::string> got_text;
      if (got) got_text = std::string(*got);
      EXPECT_EQ(got_text, want_text) << key << ": " << line;
    }
  }
}

TEST(LookupValue, UnescapesIntoScratchAndPointsIntoTheLineOtherwise) {
  std::string line = "INSERT INTO FILE(md5,file_name) VALUES('AB12','O''Reilly')";
  std::string scratch;
  std::optional<std::string_view> md5 = insert_line_value(line, "md5", scratch);
  ASSERT_TRUE(md5);
  EXPECT_EQ(*md5, "AB12");
  // AB12 holds no doubled quote, so the view must lie within the line's own bytes. It therefore
  // survives the second lookup, which reuses scratch.
  EXPECT_TRUE(md5->data() >= line.data() && md5->data() < line.data() + line.size());
  std::optional<std::string_view> name = insert_line_value(line, "file_name", scratch);
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "O'Reilly");
  // O'Reilly does not occur as one run of bytes in the line, so the view refers to scratch and
  // lasts only until scratch is changed.
  EXPECT_EQ(name->data(), scratch.data());
}

}  // namespace
}  // namespace quorvane
