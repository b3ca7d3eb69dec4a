// Schema-file resolution: candidate names and the sibling actually chosen.
#include "convert/input_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/capture_log.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::TempDir;
using Names = std::vector<std::string>;

// Checks how the name of a schema script leads to the database or delta beside it. The candidate
// test works on names alone and pins which siblings are tried and in what order. The fixture tests
// then put small files in a temporary folder and resolve names against them, so the result depends
// on both that order and what exists on disk. They also check the logged choice, since the same
// sibling could be taken as either kind. The last test covers path normalisation by itself.
TEST(SchemaCandidates, NamesInTheOrderTheyAreTried) {
  struct Case {
    const char* base;
    // Whole lists are compared, so order and repeats both matter. A repeated database name stays,
    // as with release.db twice, but a repeated delta name is dropped: putting delta for schema in
    // release_schema.sql gives release_delta.sql again, leaving three names, while schema.sql
    // gains delta.sql as a fourth.
    Names databases, deltas;
  } cases[] = {
      {"release_schema.sql", {"release.db", "release.db"},
       {"release_delta.sql", "release.delta.sql", "release-delta.sql"}},
      {"release.schema.sql", {"release.db", "release.db"},
       {"release_delta.sql", "release.delta.sql", "release-delta.sql"}},
      {"release-schema.sql", {"release.db", "release.db"},
       {"release_delta.sql", "release.delta.sql", "release-delta.sql"}},
      {"schema.sql", {"schema.sql", "schema.db"},
       {"schema_delta.sql", "schema.delta.sql", "schema-delta.sql", "delta.sql"}},
      {"x_schema_v2.sql", {"x_schema_v2.sql", "x_schema_v2.db"},
       {"x_schema_v2_delta.sql", "x_schema_v2.delta.sql", "x_schema_v2-delta.sql",
        "x_delta_v2.sql"}},
      {"schema_x_schema.sql", {"schema_x.db", "schema_x.db"},
       {"schema_x_delta.sql", "schema_x.delta.sql", "schema_x-delta.sql", "delta_x_delta.sql"}},
      {"a.sql_schema.sql", {"a.sql.db", "a.db.db"},
       {"a_delta.sql_delta.sql", "a.delta.sql.delta.sql", "a-delta.sql-delta.sql",
        "a.sql_delta.sql"}},
      {"Release_SCHEMA.SQL", {"Release.db", "Release.SQL"}, {"Release.SQL", "Release_delta.SQL"}},
      {"SCHEMA.SQL", {"SCHEMA.SQL", "SCHEMA.SQL"}, {"SCHEMA.SQL", "delta.SQL"}},
  };
  for (const Case& c : cases) {
    SchemaCandidates got = schema_sibling_candidates(c.base);
    EXPECT_EQ(got.databases, c.databases) << c.base;
    EXPECT_EQ(got.deltas, c.deltas) << c.base;
  }
}

class ResolveInput : public ::testing::Test {
 protected:
  void touch(const std::string& name) { testing::write_file(dir_.file(name), "x"); }
  void folder(const std::string& name) { std::filesystem::create_directory(dir_.file(name)); }
  std::optional<std::string> resolve(const std::string& name) {
    return resolve_input_source(dir_.file(name));
  }
  std::string path(const std::string& name) { return dir_.file(name); }
  TempDir dir_;
  testing::CapturedLog console_;
};

// Neither existence nor file type matters for a name that is not treated as a schema script: the
// folder and the missing files come back just like x.DB.
TEST_F(ResolveInput, NonSchemaInputsPassThroughUnchanged) {
  touch("x.DB");
  folder("dir.db");
  touch("x_delta_schema.sql");
  EXPECT_EQ(resolve("x.DB"), path("x.DB"));
  EXPECT_EQ(resolve("dir.db"), path("dir.db"));
  EXPECT_EQ(resolve("missing.db"), path("missing.db"));
  EXPECT_EQ(resolve("x.txt"), path("x.txt"));
  EXPECT_EQ(resolve("x_delta_schema.sql"), path("x_delta_schema.sql"));  // delta tested first
  EXPECT_EQ(resolve("plain.sql"), path("plain.sql"));
  EXPECT_TRUE(console_.messages().empty());
}

TEST_F(ResolveInput, DatabaseSiblingWinsOverDelta) {
  touch("release_schema.sql");
  touch("release.db");
  touch("release_delta.sql");
  EXPECT_EQ(resolve("release_schema.sql"), path("release.db"));
  EXPECT_EQ(console_.messages(),
            Names{"Schema SQL provided; using sibling DB: " + path("release.db")});
}

// The first delta name, release_delta.sql, is left out on purpose, so the search must go past a
// missing candidate and then stop at the second although the third exists too.
TEST_F(ResolveInput, FirstExistingDeltaCandidateIsTaken) {
  touch("release_schema.sql");
  touch("release.delta.sql");
  touch("release-delta.sql");
  EXPECT_EQ(resolve("release_schema.sql"), path("release.delta.sql"));
  EXPECT_EQ(console_.messages(),
            Names{"Schema SQL provided; using sibling delta SQL: " + path("release.delta.sql")});
}

TEST_F(ResolveInput, FoldersAndTheInputItselfAreNotSiblings) {
  touch("release_schema.sql");
  folder("release.db");
  // The only sibling is a folder named like the first candidate; it must not count, which leaves
  // nothing to convert and an empty result.
  EXPECT_EQ(resolve("release_schema.sql"), std::nullopt);
  touch("schema.sql");
  // The first database candidate for schema.sql is schema.sql itself. It exists, so without a
  // check against the input the schema would be returned as its own database.
  EXPECT_EQ(resolve("schema.sql"), std::nullopt);
  touch("delta.sql");
  EXPECT_EQ(resolve("schema.sql"), path("delta.sql"));
  touch("schema.db");
  // The delta from the previous step is still there, so this also shows that each call looks at
  // the disk again and that databases keep their precedence.
  EXPECT_EQ(resolve("schema.sql"), path("schema.db"));
}

// Release.SQL is both the second database candidate and the first delta candidate. Databases are
// tried first, so the log must call it a DB despite its extension.
TEST_F(ResolveInput, UpperCaseSchemaNameResolvesToItsSqlSiblingAsDatabase) {
  touch("Release_SCHEMA.SQL");
  touch("Release.SQL");
  EXPECT_EQ(resolve("Release_SCHEMA.SQL"), path("Release.SQL"));
  EXPECT_EQ(console_.messages(),
            Names{"Schema SQL provided; using sibling DB: " + path("Release.SQL")});
}

// The schema script is never created here: its name alone is enough to find the sibling.
TEST_F(ResolveInput, MissingSchemaFileStillFindsItsSibling) {
  touch("r.db");
  EXPECT_EQ(resolve("r_schema.sql"), path("r.db"));
}

TEST_F(ResolveInput, RelativePathsComeBackAbsoluteAndNormal) {
  touch("r.db");
  std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  auto a = resolve_input_source("./sub/../r_schema.sql");
  auto b = resolve_input_source("x.db");
  auto c = resolve_input_source("r.db/");
  // The working directory belongs to the whole process, so it is put back before the results are
  // compared.
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  // The temporary folder may be reached through a symbolic link, while the current directory is
  // reported with links resolved; the expected paths therefore start from the canonical form.
  std::string real = std::filesystem::canonical(dir_.path()).string();
  EXPECT_EQ(a, real + TempDir::kSeparator + "r.db");
  EXPECT_EQ(b, real + TempDir::kSeparator + "x.db");
  EXPECT_EQ(c, real + TempDir::kSeparator + "r.db");
}

TEST(AbsoluteNormalPath, TrailingAndRepeatedSeparatorsGoButTheRootStays) {
  if (testing::testing_windows_build()) GTEST_SKIP() << "POSIX paths";
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {{"/", "/"}, {"//", "/"}, {"///", "/"}, {"/a//b/", "/a/b"}, {"/a/./b/..//", "/a"}};
  for (const Case& c : cases) EXPECT_EQ(absolute_normal_path(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace quorvane
