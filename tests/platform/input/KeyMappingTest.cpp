#include <gtest/gtest.h>

#include <tuple>

#include <QKeyEvent>

#include "platform/input/KeyMapping.h"
#include "support/widgets/OffscreenApp.h"

namespace tandril {
namespace {

namespace F = MacModifierFlags;

TEST(KeyMapping, ModifiersFollowTheCommandRule) {
    EXPECT_EQ(macModifierFlags(Qt::ControlModifier), F::command);
    EXPECT_EQ(macModifierFlags(Qt::MetaModifier), F::control);
    EXPECT_EQ(macModifierFlags(Qt::AltModifier | Qt::ShiftModifier), F::option | F::shift);
    EXPECT_EQ(macModifierFlags(Qt::KeypadModifier, true), F::numericPad | F::capsLock);
    // X state: Shift, Lock, Control, Mod1, Mod4; Mod2 (Num Lock) counts for nothing.
    EXPECT_EQ(macModifierFlagsForXState(0x01 | 0x02 | 0x04 | 0x08 | 0x10 | 0x40),
              F::shift | F::capsLock | F::command | F::option | F::control);
    EXPECT_EQ(modifierBits(F::shift | F::control | F::option | F::command | F::capsLock), 31);
    for (unsigned bits = 0; bits < 64; ++bits)
        EXPECT_EQ(modifierBits(macModifierFlagsForBits(static_cast<std::uint8_t>(bits))), bits);
}

TEST(KeyMapping, KeysKeepTheirPlaceAcrossTheThreeNamings) {
    struct Case {
        std::uint32_t xKeycode;
        std::uint32_t keysym;
        int qtKey;
        int mac;
    };
    const Case cases[] = {
        {38, 'a', Qt::Key_A, 0},         {25, 'w', Qt::Key_W, 13},          {54, 'c', Qt::Key_C, 8},
        {29, 'y', Qt::Key_Y, 16},        {10, '1', Qt::Key_1, 18},          {15, '6', Qt::Key_6, 22},
        {49, '`', Qt::Key_QuoteLeft, 50}, {36, 0xFF0D, Qt::Key_Return, 36}, {104, 0xFF8D, Qt::Key_Enter, 76},
        {23, 0xFF09, Qt::Key_Tab, 48},   {22, 0xFF08, Qt::Key_Backspace, 51}, {9, 0xFF1B, Qt::Key_Escape, 53},
        {119, 0xFFFF, Qt::Key_Delete, 117}, {110, 0xFF50, Qt::Key_Home, 115}, {115, 0xFF57, Qt::Key_End, 119},
        {112, 0xFF55, Qt::Key_PageUp, 116}, {117, 0xFF56, Qt::Key_PageDown, 121},
        {113, 0xFF51, Qt::Key_Left, 123}, {114, 0xFF53, Qt::Key_Right, 124}, {116, 0xFF54, Qt::Key_Down, 125},
        {111, 0xFF52, Qt::Key_Up, 126},  {65, ' ', Qt::Key_Space, 49},     {67, 0xFFBE, Qt::Key_F1, 122},
        {37, 0xFFE3, Qt::Key_Control, 55}, {133, 0xFFEB, Qt::Key_Meta, 59}, {64, 0xFFE9, Qt::Key_Alt, 58},
        {50, 0xFFE1, Qt::Key_Shift, 56}, {66, 0xFFE5, Qt::Key_CapsLock, 57}, {77, 0xFF7F, Qt::Key_NumLock, 71},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mac);
        EXPECT_EQ(macKeyCodeForXKeycode(c.xKeycode), c.mac);
        EXPECT_EQ(macKeyCodeForKeysym(c.keysym), c.mac);
        EXPECT_EQ(macKeyCodeForQtKey(c.qtKey), c.mac);
    }
    EXPECT_EQ(macKeyCodeForKeysym('W'), 13);   // shifted letters share the key
    EXPECT_EQ(macKeyCodeForQtKey('!'), 18);    // and so do shifted symbols
    EXPECT_EQ(macKeyCodeForQtKey(Qt::Key_5, true), 87);  // keypad digits
    EXPECT_EQ(macKeyCodeForKeysym(0xFFB5), 87);
    EXPECT_EQ(macKeyCodeForXKeycode(8 + 76), 87);
    // The keypad's Clear, and the sound keys, which have no character of their own.
    EXPECT_EQ(macKeyCodeForQtKey(Qt::Key_Clear), 71);
    for (const auto& [xKeycode, qtKey, mac] : {std::tuple{123u, Qt::Key_VolumeUp, 72}, std::tuple{122u, Qt::Key_VolumeDown, 73},
                                               std::tuple{121u, Qt::Key_VolumeMute, 74}}) {
        EXPECT_EQ(macKeyCodeForXKeycode(xKeycode), mac);
        EXPECT_EQ(macKeyCodeForQtKey(qtKey), mac);
    }
    // Nothing for what has no Mac key, and no read past the tables.
    EXPECT_FALSE(macKeyCodeForXKeycode(0));
    EXPECT_FALSE(macKeyCodeForXKeycode(7));
    EXPECT_FALSE(macKeyCodeForXKeycode(8 + 255));
    EXPECT_FALSE(macKeyCodeForXKeycode(100000));
    EXPECT_FALSE(macKeyCodeForKeysym(0x6C1));  // a Cyrillic letter
    EXPECT_FALSE(macKeyCodeForQtKey(0x0410));
    EXPECT_FALSE(macKeyCodeForQtKey(0x7F));
}

TEST(KeyMapping, KeyBindingsGiveTheEditingSelectors) {
    struct Case {
        int key;
        std::uint32_t flags;
        const char* selector;  // null: text or unbound
    };
    const Case cases[] = {
        {Qt::Key_Return, 0, "insertNewline:"},
        {Qt::Key_Return, F::shift, "insertNewline:"},
        {Qt::Key_Enter, F::shift | F::capsLock, "insertNewline:"},
        {Qt::Key_Return, F::option, "insertNewlineIgnoringFieldEditor:"},
        {Qt::Key_Return, F::control, "insertLineBreak:"},
        {Qt::Key_Return, F::command, nullptr},
        {Qt::Key_Tab, 0, "insertTab:"},
        {Qt::Key_Backtab, F::shift, "insertBacktab:"},
        {Qt::Key_Backspace, 0, "deleteBackward:"},
        {Qt::Key_Backspace, F::option, "deleteWordBackward:"},
        {Qt::Key_Backspace, F::command, "deleteToBeginningOfLine:"},
        {Qt::Key_Delete, F::option, "deleteWordForward:"},
        {Qt::Key_Escape, 0, "cancelOperation:"},
        {Qt::Key_Left, 0, "moveLeft:"},
        {Qt::Key_Left, F::shift | F::option, "moveWordLeftAndModifySelection:"},
        {Qt::Key_Right, F::command, "moveToRightEndOfLine:"},
        {Qt::Key_Up, F::command | F::shift, "moveToBeginningOfDocumentAndModifySelection:"},
        {Qt::Key_Down, F::numericPad, "moveDown:"},
        {Qt::Key_Down, F::control, nullptr},
        {Qt::Key_Home, 0, "moveToBeginningOfLine:"},
        {Qt::Key_Home, F::option, nullptr},
        {Qt::Key_Home, F::control, nullptr},
        {Qt::Key_End, F::option | F::shift, nullptr},
        {Qt::Key_End, F::shift, "moveToEndOfLineAndModifySelection:"},
        {Qt::Key_End, F::command, "moveToEndOfDocument:"},
        {Qt::Key_PageDown, F::shift, "pageDownAndModifySelection:"},
        {Qt::Key_A, 0, nullptr},
        {Qt::Key_W, F::command, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.key << " " << c.flags);
        const auto selector = editingSelector(c.key, c.flags);
        if (c.selector)
            EXPECT_EQ(selector, c.selector);
        else
            EXPECT_FALSE(selector) << *selector;
    }
}

TEST(KeyMapping, AKeyEventTakesItsPlaceFromTheKeycodeAndCapsLockFromTheState) {
    test::ensureOffscreenApp();  // key events belong to an input device the application owns
    // "ц" on a Russian layout sits on the W key (X keycode 25).
    const QKeyEvent cyrillic(QEvent::KeyPress, 0x0426, Qt::ControlModifier, 25, 0x6c3, 0x04 | 0x02,
                             QStringLiteral("ц"));
    const auto stroke = macKeyStroke(cyrillic);
    EXPECT_EQ(stroke.keyCode, MacKeyCode::w);
    EXPECT_EQ(stroke.flags, F::command | F::capsLock);
    EXPECT_FALSE(stroke.selector);

    // Without a native code the Qt key decides.
    const QKeyEvent synthetic(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("\r"));
    const auto ret = macKeyStroke(synthetic);
    EXPECT_EQ(ret.keyCode, MacKeyCode::returnKey);
    EXPECT_EQ(ret.flags, F::shift);
    EXPECT_EQ(ret.selector, "insertNewline:");

    const QKeyEvent unknown(QEvent::KeyPress, 0x0410, Qt::NoModifier, QStringLiteral("а"));
    EXPECT_EQ(macKeyStroke(unknown).keyCode, 0xFFFF);
}

}  // namespace
}  // namespace tandril
