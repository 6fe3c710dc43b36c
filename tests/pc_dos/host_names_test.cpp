// The table of aliases a host directory keeps for the run: what was given is
// found again, a name given anew replaces the old alias, and only after the
// batch is committed.
#include "pc/dos/host_names.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

pc::dos::FcbName fcb(const std::string& dotted) {
  pc::dos::FcbName f;
  EXPECT_EQ(pc::dos::parse_component(dotted, f, false), pc::dos::NameParse::kOk) << dotted;
  return f;
}

TEST(AliasTable, FindsWhatWasGivenAndTheLastAliasOfAName) {
  struct Batch {
    std::vector<std::pair<std::string, std::string>> set;  // host name, alias
  };
  const Batch batches[] = {
      {{{"long name b.txt", "LONGNA~1.TXT"}, {"long name a.txt", "LONGNA~2.TXT"}}},
      {{{"zeta file.data", "ZETAFI~1.DAT"}, {"another one", "ANOTHE~1"}}},
      // Given anew (twice in one batch: the later one counts), and a new name.
      {{{"long name a.txt", "LONGNA~3.TXT"},
        {"zeta file.data", "ZETAFI~5.DAT"},
        {"zeta file.data", "ZETAFI~2.DAT"},
        {"middle name.text", "MIDDLE~1.TEX"}}},
      {},
  };
  pc::dos::AliasTable t;
  std::map<std::string, std::string> expect;
  EXPECT_TRUE(t.empty());
  for (const Batch& b : batches) {
    for (auto& [host, alias] : b.set) {
      t.set(host, fcb(alias));
      // Not seen before the commit: what stands is the table's old state.
      const pc::dos::FcbName* f = t.find(host);
      if (expect.count(host)) {
        ASSERT_TRUE(f) << host;
        EXPECT_EQ(pc::dos::fcb_to_dotted(*f), expect[host]);
      } else {
        EXPECT_EQ(f, nullptr) << host;
      }
    }
    t.commit();
    for (auto& [host, alias] : b.set) expect[host] = alias;
    EXPECT_EQ(t.size(), expect.size());
    for (auto& [host, alias] : expect) {
      const pc::dos::FcbName* f = t.find(host);
      ASSERT_TRUE(f) << host;
      EXPECT_EQ(pc::dos::fcb_to_dotted(*f), alias) << host;
    }
    EXPECT_EQ(t.find("not given"), nullptr);
    EXPECT_EQ(t.find("long name"), nullptr);  // a prefix of a name given
  }
}

}  // namespace
