/*
 * Checks that a skeleton's signature, a hash over joint names and rest matrix entries written as
 * text, keeps its value whatever the number formatting around it. Two routes to each text are
 * compared: EntryText goes through the code under test and PrintfText through plain printf, whose
 * texts PrintfSignature hashes into a reference. The printf route follows the process's C locale,
 * so these comparisons need a decimal point there. Tests that swap a process-wide locale therefore
 * put the old one back before checking results. The last tests match rigs to animations by
 * signature or joint names.
 */
#include "core/Fnv1a.h"
#include "skeleton/RigSignature.h"
#include "support/Subprocess.h"
#include "support/SyntheticRig.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <locale>
#include <random>

namespace quorvel {
namespace {

using testing::RigSide;
using testing::SyntheticRig;

// An entry's text exactly as printf's "%.4f" gives it, into a 32-byte buffer, in the current
// C locale.
std::string PrintfText(double entry) {
  // snprintf keeps at most 31 characters plus the terminator here, so longer numbers lose their
  // tail instead of overrunning the buffer.
  char buffer[32];
  // Rounding first sends halves away from zero: 0.12345 becomes 1234.5, then 1235, then 0.1235. A
  // magnitude near the largest double overflows to infinity in the multiplication, so -1e308 reads
  // as "-inf".
  std::snprintf(buffer, sizeof(buffer), "%.4f", std::round(entry * 10000.0) / 10000.0);
  return buffer;
}

std::string EntryText(double entry) {
  SignatureTextBuffer buffer;
  return std::string(SignatureEntryText(entry, buffer));
}

// The signature computed the plain way, with printf in the current C locale.
std::string PrintfSignature(const Skeleton& skeleton) {
  Fnv1aHash hash;
  for (std::size_t i = 0; i < skeleton.JointCount(); ++i) {
    hash.Feed(skeleton.JointAt(i).name);
    for (int k = 0; k < 16; ++k) hash.Feed(PrintfText(skeleton.JointAt(i).rest.data()[k]));
  }
  return hash.Hex();
}

// Values of every kind: small and huge, exact ties, rounding edges, signed zeros, non-finite.
std::vector<double> ManyValues() {
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.12345,
                                0.123449,
                                0.12344,
                                -0.00004,
                                -0.00005,
                                0.00005,
                                0.99995,
                                -0.99995,
                                1234.56785,
                                0.5,
                                2.5e-5,
                                1e15,
                                123456789012345678.0,
                                1e22,
                                -1e27,
                                1e300,
                                -1e308,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN()};
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // The range runs from values that round to zero, about 1e-12, to numbers of 40 digits that
  // outgrow the 31 characters kept.
  std::uniform_int_distribution<int> exponent(-12, 40);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(unit(rng) * std::pow(10.0, exponent(rng)));
    // Exact halves of the fourth decimal and their neighbours.
    const double tie = (std::floor(unit(rng) * 1e6) + 0.5) / 10000.0;
    // A draw of 0.5 gives (500000 + 0.5) / 10000 = 50.00005, halfway between 50.0000 and 50.0001,
    // where a step to the next double can change the fourth decimal.
    values.push_back(tie);
    values.push_back(std::nextafter(tie, 0.0));
    values.push_back(std::nextafter(tie, 1e9));
  }
  return values;
}

TEST(SignatureEntryTextTest, RoundsHalfwayAwayFromZeroBeforeFormatting) {
  EXPECT_EQ(EntryText(0.123449), "0.1234");
  EXPECT_EQ(EntryText(0.12344), "0.1234");
  EXPECT_EQ(EntryText(0.12345), "0.1235");
  EXPECT_EQ(EntryText(-0.12345), "-0.1235");
  // The scaled value -0.4 rounds to negative zero, which keeps its sign in the text, so a tiny
  // negative entry and a plain zero hash differently.
  EXPECT_EQ(EntryText(-0.00004), "-0.0000");
  EXPECT_EQ(EntryText(0.0), "0.0000");
  EXPECT_EQ(EntryText(1.0), "1.0000");
  EXPECT_EQ(EntryText(-2.5), "-2.5000");
}

TEST(SignatureEntryTextTest, KeepsAtMost31Characters) {
  EXPECT_EQ(EntryText(1e30), "1000000000000000019884624838656");
  EXPECT_EQ(EntryText(-1e300).size(), 31u);
  EXPECT_EQ(EntryText(123456789012345678.0), "123456789012345680.0000");
}

TEST(SignatureEntryTextTest, NonFiniteEntriesReadAsPrintfWritesThem) {
  EXPECT_EQ(EntryText(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(EntryText(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(EntryText(std::numeric_limits<double>::quiet_NaN()), "nan");
  EXPECT_EQ(EntryText(-std::numeric_limits<double>::quiet_NaN()), "-nan");
}

TEST(SignatureEntryTextTest, MatchesPrintfInTheCLocaleForManyValues) {
  ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
  int mismatches = 0;
  for (const double v : ManyValues()) {
    // Counts every mismatch but reports only the first ten, so a broad failure stays readable.
    // Comparing texts also works for NaN, which never equals itself as a number.
    if (EntryText(v) != PrintfText(v) && ++mismatches <= 10) {
      ADD_FAILURE() << "value " << v << ": " << EntryText(v) << " vs " << PrintfText(v);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(RigSignatureTest, EmptySkeletonGivesTheStartValue) {
  // With no joints nothing is fed, so this is the hash's state before any input, written in hex.
  EXPECT_EQ(RigSignature(Skeleton()), "14650fb0739d0383");
}

// The bytes hashed for one identity joint are its name followed by the 16 entry texts with
// nothing between them; the value itself is stored with results and must never change.
TEST(RigSignatureTest, SingleIdentityJointHashesNameThenEntryTexts) {
  Skeleton s;
  s.AddJoint("Hips", -1, Eigen::Matrix4d::Identity());
  Fnv1aHash hash;
  // Ones stand at entries 0, 5, 10 and 15. An identity matrix equals its transpose, so this text
  // does not depend on the storage order.
  hash.Feed(
      "Hips1.00000.00000.00000.00000.00001.00000.00000.00000.00000.00001.00000.00000.00000.0000"
      "0.00001.0000");
  EXPECT_EQ(RigSignature(s), hash.Hex());
  // The literal pins the hash function too: a change inside Fnv1aHash would move both sides of the
  // check above alike.
  EXPECT_EQ(RigSignature(s), "e8f553a496472819");
}

TEST(RigSignatureTest, SixteenLowerCaseHexDigitsEqualToThePrintfForm) {
  for (const SyntheticRig& rig :
       {SyntheticRig(), SyntheticRig().APose().BonesAlongX(), SyntheticRig().Proportions(1.3)}) {
    const std::string signature = RigSignature(rig.Build());
    ASSERT_EQ(signature.size(), 16u);
    EXPECT_EQ(signature.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(signature, PrintfSignature(rig.Build()));
  }
}

TEST(RigSignatureTest, ChangesWithNamesOrderAndRestButNotParents) {
  // Builds a two-joint chain whose rests are identity apart from the second joint's z offset, so a
  // check can vary one input at a time.
  const auto chain = [](const char* a, const char* b, int parent_b, double z_b) {
    Skeleton s;
    s.AddJoint(a, -1, Eigen::Matrix4d::Identity());
    Eigen::Matrix4d rest = Eigen::Matrix4d::Identity();
    rest(2, 3) = z_b;
    s.AddJoint(b, parent_b, rest);
    return RigSignature(s);
  };
  const std::string base = chain("Hips", "Spine", 0, 0.1);
  EXPECT_EQ(chain("Hips", "Spine", 0, 0.1), base);
  EXPECT_EQ(chain("Hips", "Spine", -1, 0.1), base) << "parents do not enter the signature";
  // 0.10004 * 10000 is 1000.4, which rounds to 1000 and gives "0.1000" again, while 0.101 below
  // gives "0.1010".
  EXPECT_EQ(chain("Hips", "Spine", 0, 0.10004), base) << "below the rounding step";
  EXPECT_NE(chain("Hips", "Spine1", 0, 0.1), base);
  EXPECT_NE(chain("Spine", "Hips", 0, 0.1), base);
  EXPECT_NE(chain("Hips", "Spine", 0, 0.101), base);

  const Skeleton rig = SyntheticRig().Build();
  EXPECT_NE(RigSignature(SyntheticRig().Prefix("").Build()), RigSignature(rig));
  EXPECT_NE(RigSignature(SyntheticRig().MirroredAxes().Build()), RigSignature(rig));
  EXPECT_EQ(RigSignature(SyntheticRig().Build()), RigSignature(rig));
}

// A numeric facet with a decimal comma, as some user locales have.
class CommaNumpunct : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The byte value 3 means groups of three digits, so a stream using this facet writes 1234.5 as
  // 1.234,5.
  std::string do_grouping() const override { return "\3"; }
};

TEST(RigSignatureTest, GlobalCppLocaleWithDecimalCommaChangesNothing) {
  const std::string expected = RigSignature(SyntheticRig().Build());
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct));
  const std::string under_comma = RigSignature(SyntheticRig().Build());
  // Restored before the check, so that later tests in the same process do not see the comma.
  std::locale::global(previous);
  EXPECT_EQ(under_comma, expected);
}

// Builds a German locale into a private folder (LOCPATH), switches the C library's number
// formatting to it and checks that printf now writes commas but signatures stay the same.
TEST(RigSignatureTest, CLocaleWithDecimalCommaChangesNothing) {
  const std::filesystem::path localedef = "/usr/bin/localedef";
  if (!std::filesystem::exists(localedef) ||
      !std::filesystem::exists("/usr/share/i18n/locales/de_DE")) {
    GTEST_SKIP() << "the locales package is not installed";
  }
  testing::TempDir dir;
  const std::string name = "de_DE.UTF-8";
  testing::Subprocess build(
      {localedef.string(), "-i", "de_DE", "-f", "UTF-8", (dir.path() / name).string()}, {});
  // The build's outcome is not examined here; a locale that was not built makes setlocale return
  // null below, and the test is skipped.
  build.Wait(std::chrono::seconds(60));
  // glibc looks in this folder when setlocale loads a locale by name, so the variable has to be
  // set before that call.
  testing::ScopedEnv locpath("LOCPATH", dir.path().string());

  const Skeleton rig = SyntheticRig().APose().BonesAlongX().Build();
  const std::string expected = RigSignature(rig);
  // Copied into a string because a later setlocale call may overwrite the text the returned
  // pointer refers to.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  if (std::setlocale(LC_NUMERIC, name.c_str()) == nullptr) {
    GTEST_SKIP() << "the locale could not be built";
  }
  // This text and the two signatures below are taken while the comma is active and checked only
  // after the old locale is back.
  const std::string printf_text = PrintfText(0.5);
  const std::string under_comma = RigSignature(rig);
  const std::string printf_signature = PrintfSignature(rig);
  std::setlocale(LC_NUMERIC, previous.c_str());

  EXPECT_EQ(printf_text, "0,5000") << "the locale did not take effect";
  EXPECT_NE(printf_signature, expected) << "plain printf would have made every signature stale";
  EXPECT_EQ(under_comma, expected);
}

TEST(RigMatchesAnimationTest, BySignatureWhenTheAnimationHasOne) {
  const Skeleton rig = SyntheticRig().Build();
  CharacterPerformance animation;
  animation.rig_signature = RigSignature(rig);
  EXPECT_TRUE(RigMatchesAnimation(animation, rig));
  // Joint names are not consulted when a signature is present.
  animation.joints = {"something", "else"};
  EXPECT_TRUE(RigMatchesAnimation(animation, rig));
  EXPECT_FALSE(RigMatchesAnimation(animation, SyntheticRig().APose().Build()));
}

TEST(RigMatchesAnimationTest, ByJointNamesWithoutASignature) {
  const Skeleton rig = SyntheticRig().Build();
  CharacterPerformance animation;
  for (std::size_t i = 0; i < rig.JointCount(); ++i)
    animation.joints.push_back(rig.JointAt(i).name);
  EXPECT_TRUE(RigMatchesAnimation(animation, rig));
  // Same names, other rest transforms: still a match by names.
  EXPECT_TRUE(RigMatchesAnimation(animation, SyntheticRig().APose().Build()));
  animation.joints.pop_back();
  EXPECT_FALSE(RigMatchesAnimation(animation, rig)) << "a strict prefix of the names";
  // The lists are equally long again, so only the last name can tell them apart.
  animation.joints.push_back("mixamorig:Other");
  EXPECT_FALSE(RigMatchesAnimation(animation, rig));
  EXPECT_TRUE(RigMatchesAnimation(CharacterPerformance(), Skeleton())) << "two empty lists";
  EXPECT_FALSE(RigMatchesAnimation(CharacterPerformance(), rig));
}

}  // namespace
}  // namespace quorvel
