/*
 * Checks that program texts are translated through the message catalogue, with the original kept
 * when a translation does not fit, that raw texts come back unchanged, and that a repeated start
 * is noticed.
 */
#include "mfpapp/app_text.h"

#include <gtest/gtest.h>

#include <string>

#include "mfpapp/transfer_loop.h"
#include "platform/testing/machine_fixture.h"
#include "scanner/message_catalog.h"

namespace mfp::mfpapp {
namespace {

class AppTextTest : public mfp::testing::MachineTest {};

TEST_F(AppTextTest, TextsGoThroughTheCatalogueWithinTheirRoom) {
  EXPECT_EQ(LoadText(kTextNoPrinter), "No Printer");
  const std::string catalogue = "[MFP]\n\"No Printer\" \"Kein Drucker\"\n\"Printer Error\" \"" +
                                std::string(200, 'x') + "\"\n";
  ASSERT_EQ(scanner::TheMessageCatalog().LoadContent(catalogue.data(), catalogue.size()), 1);
  EXPECT_EQ(LoadText(kTextNoPrinter), "Kein Drucker");
  EXPECT_EQ(LoadText(kTextPrinterError), "Printer Error");  // too long for 128 bytes: the original
  EXPECT_EQ(RawText(kTextCaption), "TamraMFP.exe");
  EXPECT_EQ(RawText(kTextSettingsKey), kSettingsKey);
}

TEST_F(AppTextTest, ASecondInstanceFindsTheFirst) {
  EXPECT_FALSE(IsAlreadyRunning());
  // The first call leaves its mark behind, so asking again within the same process already counts
  // as a second instance.
  EXPECT_TRUE(IsAlreadyRunning());
}

}  // namespace
}  // namespace mfp::mfpapp
