/*
 * Checks windowHandleFromText with one data-driven Qt test, where each row gives a text, whether
 * it must be read, and the qint32 it must give. Taken together, the rows describe the accepted
 * form: optional leading ASCII spaces, an optional sign, then either decimal digits or hex digits
 * after $, 0x or 0X. The digits must run to the end of the text, and the signed value must fit
 * qint32. Anything else must give an empty optional, including other whitespace and non-ASCII
 * digits.
 */
#include "WindowHandleText.h"

#include <QTest>

#include <limits>

class WindowHandleTextTest : public QObject {
    Q_OBJECT

private slots:
    void readsOrRefuses_data();
    void readsOrRefuses();
};

void WindowHandleTextTest::readsOrRefuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<qint32>("value");

    auto reads = [](const char *what, const QString &text, qint32 value) {
        QTest::newRow(what) << text << true << value;
    };
    // Refused rows carry 0 as their value, but readsOrRefuses never compares it because it looks
    // at the value only for readable rows.
    auto refuses = [](const char *what, const QString &text) { QTest::newRow(what) << text << false << 0; };

    reads("zero", u"0"_qs, 0);
    reads("decimal", u"123"_qs, 123);
    reads("plus sign", u"+123"_qs, 123);
    reads("minus sign", u"-123"_qs, -123);
    reads("minus zero", u"-0"_qs, 0);
    reads("leading spaces", u"   4711"_qs, 4711);
    // The 21 digits are far more than a qint32 can hold, so this row requires the parser to reject
    // on magnitude, not on digit count; zeros add no magnitude.
    reads("leading zeros do not overflow", u"000000000000000000042"_qs, 42);
    reads("dollar hex, upper case", u"$1A2B"_qs, 0x1a2b);
    reads("dollar hex, lower case", u"$1a2b"_qs, 0x1a2b);
    reads("0x hex", u"0x1a2b"_qs, 0x1a2b);
    reads("0X hex", u"0X1A2B"_qs, 0x1a2b);
    reads("negative hex", u"-0x10"_qs, -16);
    reads("signed dollar hex", u"+$ff"_qs, 255);
    reads("spaces before hex", u"  $10"_qs, 16);
    reads("largest", u"2147483647"_qs, std::numeric_limits<qint32>::max());
    reads("smallest", u"-2147483648"_qs, std::numeric_limits<qint32>::min());
    reads("largest hex", u"0x7fffffff"_qs, std::numeric_limits<qint32>::max());
    // The magnitude 0x80000000 is 2147483648, one above qint32's maximum, yet with the minus sign
    // it is exactly the minimum, so the range must be judged after the sign is applied.
    reads("smallest hex", u"-0x80000000"_qs, std::numeric_limits<qint32>::min());

    refuses("empty", u""_qs);
    refuses("spaces only", u"   "_qs);
    refuses("trailing space", u"123 "_qs);
    refuses("inner space", u"1 23"_qs);
    refuses("space after sign", u"- 1"_qs);
    refuses("space after prefix", u"0x 1"_qs);
    refuses("leading tab", u"\t123"_qs);
    refuses("leading newline", u"\n123"_qs);
    refuses("leading no-break space", u"\u00a0"
                                      "123"_qs);
    refuses("sign only", u"-"_qs);
    refuses("plus only", u"+"_qs);
    refuses("dollar only", u"$"_qs);
    refuses("0x only", u"0x"_qs);
    refuses("sign and dollar only", u"-$"_qs);
    refuses("two signs", u"+-1"_qs);
    refuses("sign after dollar", u"$-1"_qs);
    refuses("letters after digits", u"12a"_qs);
    refuses("hex letters without prefix", u"1A2B"_qs);
    refuses("non-hex letter after prefix", u"0x1g"_qs);
    refuses("x without 0", u"x10"_qs);
    refuses("zero before 0x prefix", u"00x10"_qs);
    refuses("binary prefix", u"0b101"_qs);
    refuses("decimal point", u"1.5"_qs);
    refuses("exponent", u"1e3"_qs);
    refuses("fullwidth digits", u"\uff11\uff12"_qs);
    refuses("arabic-indic digits", u"\u0661\u0662"_qs);
    refuses("one past largest", u"2147483648"_qs);
    refuses("one past smallest", u"-2147483649"_qs);
    refuses("hex one past largest", u"0x80000000"_qs);
    refuses("hex one past smallest", u"-0x80000001"_qs);
    // 0xFFFFFFFF is 4294967295, which a plain 32-bit cast would turn into -1; the row requires a
    // refusal instead.
    refuses("all ones hex", u"$FFFFFFFF"_qs);
    refuses("far too long does not wrap", u"99999999999999999999"_qs);
    // This is 2^64 + 1, which a 64-bit accumulator without overflow checks would wrap to 1 and
    // then accept as a small number.
    refuses("wraps to a small number in 64 bits", u"18446744073709551617"_qs);
}

void WindowHandleTextTest::readsOrRefuses()
{
    QFETCH(QString, text);
    QFETCH(bool, readable);
    QFETCH(qint32, value);

    const std::optional<qint32> handle = windowHandleFromText(text);
    QCOMPARE(handle.has_value(), readable);
    // The value is compared only when a handle is expected, since dereferencing an empty optional
    // is undefined behavior.
    if (readable)
        QCOMPARE(*handle, value);
}

QTEST_APPLESS_MAIN(WindowHandleTextTest)
#include "tst_windowhandletext.moc"
