#include "platform/screen_image.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/screen.h"

namespace rozudida::platform {
namespace {

TEST(PlainTextImageTest, EmptyScreenIsEmptyText) {
  Screen screen;
  EXPECT_EQ(plainTextImage(screen), "");
}

TEST(PlainTextImageTest, GlyphsZeroBytesTrimmingAndRowNumbers) {
  Screen screen;
  screen.setCell(2, 2, Cell{0xC9, 0x1E});
  screen.writeText(2, 3, std::string(3, '\xCD'), 0x1E);
  screen.setCell(2, 6, Cell{0xBB, 0x1E});
  // Row 3: a zero byte inside the text shows as a blank; zero bytes and blanks at the end go.
  screen.writeText(3, 1, std::string("A\0B", 3), 0x74);
  screen.setCell(3, 10, Cell{0, 0x1E});
  screen.setCell(3, 11, Cell{' ', 0x1E});
  // Row 5 after an empty row 4; a control byte written straight into a cell shows its glyph.
  screen.setCell(5, 80, Cell{0x01, 0x07});
  EXPECT_EQ(plainTextImage(screen),
            "\n"
            " ╔═══╗\n"
            "A B\n"
            "\n" +
                std::string(79, ' ') + "☺\n");
}

TEST(PlainTextImageTest, TeletypeLinesAndTheLastRow) {
  Screen screen;
  screen.printLine("SOURCE.DAT not found!!!");
  screen.setCell(25, 1, Cell{'x', 0x07});
  const std::string image = plainTextImage(screen);
  EXPECT_EQ(image.substr(0, 24), "SOURCE.DAT not found!!!\n");
  EXPECT_EQ(image, "SOURCE.DAT not found!!!\n" + std::string(23, '\n') + "x\n");
}

}  // namespace
}  // namespace rozudida::platform
