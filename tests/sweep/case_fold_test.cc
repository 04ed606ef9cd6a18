// Where names fold case (Windows), an out folder spelt in other letters is
// still the folder it names: a study must not write its results into a
// case or the template because the two were spelt apart.
#include <gtest/gtest.h>

#include <filesystem>

#include "case_run.h"
#include "forwarding_os.h"
#include "sweep_fixture.h"

namespace setctl::sweep {
namespace {

class FoldingOs final : public ForwardingOs {
 public:
  bool names_fold_case() override { return true; }
};

TEST(CaseFold, AnOutFolderSpeltInOtherLettersIsStillInsideTheCase) {
  sweep_test::TempDir root;
  sweep_test::make_template(root.path() + "/template");
  sweep_test::make_case(root.path() + "/Cases/one", {"1 0", {}});
  // The out folder's path differs from the case's only in the case of its
  // letters, which a folding system takes for the same folder.
  const std::string out = root.path() + "/cases/ONE/out";
  std::filesystem::create_directories(out);
  FoldingOs folding;
  EXPECT_EQ(study_problem(folding, root.path() + "/template", out, {root.path() + "/Cases/one"}),
            "the out folder " + out + " lies inside the case " + root.path() +
                "/Cases/one: choose an out folder apart from the study's inputs");
  // Where names do not fold, they are two folders.
  ForwardingOs plain;
  EXPECT_EQ(study_problem(plain, root.path() + "/template", out, {root.path() + "/Cases/one"}), "");
}

}  // namespace
}  // namespace setctl::sweep
