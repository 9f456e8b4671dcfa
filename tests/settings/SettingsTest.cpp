#include "settings/Settings.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/ResourceBlock.h"
#include "settings/SettingsMask.h"
#include "settings/SettingsResource.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>

using platform::MsgIcon;
using platform::RecordingMessageSink;
using platform::ResourceBlock;
using platform::ScopedMessageSink;

namespace {

// Plain layout written out by hand, independent of the writer under test.
QByteArray plainText(const QString& text) {
    QByteArray out;
    out.append(static_cast<char>(text.size() & 0xff));
    out.append(static_cast<char>(text.size() >> 8));
    for (QChar c : text) {
        out.append(static_cast<char>(c.unicode() & 0xff));
        out.append(static_cast<char>(c.unicode() >> 8));
    }
    return out;
}

QByteArray plainTexts(const QStringList& texts) {
    QByteArray out;
    for (const QString& t : texts)
        out += plainText(t);
    return out;
}

QByteArray scrambled(QByteArray plain) {
    for (qsizetype i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>(plain[i] ^ SettingsMask[static_cast<size_t>(i % 512)]);
    return plain;
}

ResourceBlock blockWith(const QByteArray& stored) {
    ResourceBlock block;
    block.set(ResourceBlock::RcData, QStringLiteral("TRAJANPRO"), QByteArray("font"));
    block.set(ResourceBlock::RcData, QStringLiteral("64832"), stored);
    return block;
}

QByteArray encoded(const SettingsTexts& texts) {
    QString error;
    const std::optional<QByteArray> stored = EncodeSettingsResource(texts, &error);
    EXPECT_TRUE(stored) << error.toStdString();
    return stored.value_or(QByteArray());
}

const QString kSurrogates = QString::fromUtf8("\xF0\x9F\x8E\xAE"); // one character, two units

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        GlobalSettings = Settings();
    }
    void TearDown() override { GlobalSettings = Settings(); }

    QString dir() const { return dir_.path() + QLatin1Char('/'); }
    void writeFile(const QString& relative, const QByteArray& bytes) {
        const QString path = dir() + relative;
        ASSERT_TRUE(QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/')))));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QTemporaryDir dir_;
    RecordingMessageSink sink_;
    ScopedMessageSink scoped_{&sink_};
};

} // namespace

TEST(SettingsResource, WriterStoresSixCountPrefixedTextsScrambledOverEveryByte) {
    // Long enough that the mask wraps round twice.
    SettingsTexts texts{QStringLiteral("r"),
                        QStringLiteral("http://host/game/"),
                        QString::fromUtf8("Spiel \xC3\x9F \xE9\x81\x8A\xE6\x88\xB2") + kSurrogates,
                        QStringLiteral("0"),
                        QStringLiteral("1"),
                        QString(600, QLatin1Char('p')),
                        QString(),
                        QString()};
    const QByteArray plain = plainTexts({texts.reserved, texts.baseUrl, texts.shortcutName,
                                         texts.shortcutSwitch, texts.backupSwitch, texts.gamePath});
    ASSERT_GT(plain.size(), 1024);
    EXPECT_EQ(encoded(texts), scrambled(plain)) << "no extension without a news address";

    texts.newsUrl = QStringLiteral("http://news/") + kSurrogates;
    EXPECT_EQ(encoded(texts), scrambled(plain + "QMX1" + plainText(texts.newsUrl)));

    // The key tag comes behind the news text, which stands (empty) when there is no news.
    const QString key = QStringLiteral("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
    texts.publicKey = key;
    EXPECT_EQ(encoded(texts),
              scrambled(plain + "QMX1" + plainText(texts.newsUrl) + "QMK1" + plainText(key)));
    texts.newsUrl.clear();
    EXPECT_EQ(encoded(texts),
              scrambled(plain + "QMX1" + plainText(QString()) + "QMK1" + plainText(key)));

    // Every stored byte differs from its plain byte: the mask has no zero.
    for (size_t i = 0; i < SettingsMask.size(); ++i)
        EXPECT_NE(SettingsMask[i], 0) << i;
}

TEST(SettingsResource, TextsUpTo65535UnitsFitLongerAreRefused) {
    SettingsTexts texts;
    texts.baseUrl = QString(0xffff, QLatin1Char('u'));
    QString error;
    const std::optional<QByteArray> stored = EncodeSettingsResource(texts, &error);
    ASSERT_TRUE(stored) << error.toStdString();
    const std::optional<SettingsTexts> back = DecodeSettingsResource(*stored);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->baseUrl, texts.baseUrl);

    for (QString SettingsTexts::*field : {&SettingsTexts::gamePath, &SettingsTexts::newsUrl}) {
        SettingsTexts tooLong;
        tooLong.*field = QString(0x10000, QLatin1Char('x'));
        error.clear();
        EXPECT_FALSE(EncodeSettingsResource(tooLong, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("65535"))) << error.toStdString();
    }
}

TEST(SettingsResource, ReadTextStopsAtTheEndAndLeavesTheCursor) {
    const QByteArray bytes = plainText(QStringLiteral("ab")) + QByteArray("\x05\x00xyz", 5);
    SettingsCursor cursor{bytes.constData(), bytes.constData() + bytes.size()};
    EXPECT_EQ(ReadText(cursor), QStringLiteral("ab"));
    EXPECT_EQ(cursor.pos, bytes.constData() + 6);
    // Count 5 needs 10 bytes; only 3 remain.
    EXPECT_FALSE(ReadText(cursor));
    EXPECT_EQ(cursor.pos, bytes.constData() + 6);
    SettingsCursor oneByte{bytes.constData(), bytes.constData() + 1};
    EXPECT_FALSE(ReadText(oneByte));
}

TEST_F(SettingsTest, LoadsEveryTextIntoItsMemberAndOnlyTheTextZeroSwitchesOff) {
    struct Case {
        const char* text;
        bool on;
    };
    const Case cases[] = {{"0", false}, {"1", true},  {"00", true}, {" 0", true},
                          {"0 ", true}, {"no", true}, {"", true},   {"O", true}};
    for (const Case& c : cases) {
        // Each switch once with the text under test while the other holds the opposite value,
        // so swapped fields show.
        for (int which = 0; which < 2; ++which) {
            const QString text = QString::fromUtf8(c.text);
            const QString other = c.on ? QStringLiteral("0") : QStringLiteral("1");
            SettingsTexts texts{QStringLiteral("reserved"),
                                QStringLiteral("http://host/game/"),
                                QStringLiteral("My Game ") + kSurrogates,
                                which == 0 ? text : other,
                                which == 1 ? text : other,
                                QStringLiteral("bin/game"),
                                QStringLiteral("http://news/"),
                                QStringLiteral("PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=")};
            const ResourceBlock block = blockWith(encoded(texts));
            GlobalSettings = Settings();
            ASSERT_TRUE(LoadSettings(&block, dir())) << c.text;
            const Settings& s = GlobalSettings;
            EXPECT_EQ(s.reserved, texts.reserved);
            EXPECT_EQ(s.baseUrl, texts.baseUrl);
            EXPECT_EQ(s.shortcutName, texts.shortcutName);
            EXPECT_EQ(s.gamePath, texts.gamePath);
            EXPECT_EQ(s.newsUrl, texts.newsUrl);
            EXPECT_EQ(s.publicKey, texts.publicKey);
            EXPECT_EQ(s.skipShortcut, which == 0 ? c.on : !c.on) << '"' << c.text << '"';
            EXPECT_EQ(s.backup, which == 1 ? c.on : !c.on) << '"' << c.text << '"';
            EXPECT_EQ(s.installStamp, 0);
        }
    }
    EXPECT_TRUE(sink_.records().empty());
}

TEST_F(SettingsTest, BytesBehindTheSixthTextAreIgnoredExceptTheNewsAndKeyExtension) {
    const QStringList six = {QString(), QStringLiteral("http://h/"), QString(), QStringLiteral("0"),
                             QString(), QStringLiteral("g")};
    const QByteArray base = plainTexts(six);
    struct Case {
        const char* name;
        QByteArray tail;
        QString news;
        QString key;
    };
    const QString key = QStringLiteral("k");
    const Case cases[] = {
        {"nothing", {}, {}, {}},
        {"one byte, odd size", QByteArray(1, '\x7f'), {}, {}},
        {"garbage", QByteArray("\x03\x00garbage\xff", 10), {}, {}},
        {"tag cut short", QByteArray("QMX"), {}, {}},
        {"tag in other case", QByteArray("qmx1") + plainText(QStringLiteral("x")), {}, {}},
        {"extension",
         QByteArray("QMX1") + plainText(QStringLiteral("http://n/")),
         QStringLiteral("http://n/"),
         {}},
        {"extension and more",
         QByteArray("QMX1") + plainText(QStringLiteral("n")) + "junk!",
         QStringLiteral("n"),
         {}},
        {"extension count past the end", QByteArray("QMX1\x09\x00n\x00", 8), {}, {}},
        {"extension without count", QByteArray("QMX1\x01", 5), {}, {}},
        {"key", QByteArray("QMX1") + plainText(QStringLiteral("n")) + "QMK1" + plainText(key),
         QStringLiteral("n"), key},
        {"key without news",
         QByteArray("QMX1") + plainText(QString()) + "QMK1" + plainText(key),
         {},
         key},
        {"key tag without the news extension", QByteArray("QMK1") + plainText(key), {}, {}},
        {"key count past the end",
         QByteArray("QMX1") + plainText(QStringLiteral("n")) + "QMK1\x05",
         QStringLiteral("n"),
         {}},
        {"another tag behind the news",
         QByteArray("QMX1") + plainText(QStringLiteral("n")) + "QMK2" + plainText(key),
         QStringLiteral("n"),
         {}},
    };
    for (const Case& c : cases) {
        const ResourceBlock block = blockWith(scrambled(base + c.tail));
        GlobalSettings = Settings();
        ASSERT_TRUE(LoadSettings(&block, dir())) << c.name;
        EXPECT_EQ(GlobalSettings.baseUrl, six[1]) << c.name;
        EXPECT_EQ(GlobalSettings.gamePath, six[5]) << c.name;
        EXPECT_FALSE(GlobalSettings.skipShortcut) << c.name;
        EXPECT_TRUE(GlobalSettings.backup) << c.name;
        EXPECT_EQ(GlobalSettings.newsUrl, c.news) << c.name;
        EXPECT_EQ(GlobalSettings.publicKey, c.key) << c.name;
    }
    EXPECT_TRUE(sink_.records().empty());
}

TEST_F(SettingsTest, AllTextsEmptyIsValidAndBothSwitchesAreOn) {
    const ResourceBlock block = blockWith(scrambled(QByteArray(12, '\0')));
    ASSERT_TRUE(LoadSettings(&block, dir()));
    EXPECT_TRUE(GlobalSettings.baseUrl.isEmpty());
    EXPECT_TRUE(GlobalSettings.shortcutName.isEmpty());
    EXPECT_TRUE(GlobalSettings.gamePath.isEmpty());
    EXPECT_TRUE(GlobalSettings.skipShortcut);
    EXPECT_TRUE(GlobalSettings.backup);
}

TEST_F(SettingsTest, CountsPastTheEndAreReportedAsDamagedAndNothingIsLoaded) {
    const QByteArray five = plainTexts({"r", "http://h/", "s", "0", "0"});
    const struct {
        const char* name;
        QByteArray plain;
    } cases[] = {
        {"empty resource", {}},
        {"half a count", QByteArray(1, '\0')},
        {"five texts", five},
        {"five texts and half a count", five + QByteArray(1, '\x01')},
        {"sixth text one unit short", five + QByteArray("\x03\x00g\x00h\x00", 6)},
        {"sixth text's last unit cut", five + QByteArray("\x01\x00g", 3)},
        {"first count 65535", QByteArray("\xff\xff", 2) + five},
    };
    for (const auto& c : cases) {
        sink_.clear();
        GlobalSettings = Settings();
        const ResourceBlock block = blockWith(scrambled(c.plain));
        EXPECT_FALSE(LoadSettings(&block, dir())) << c.name;
        const auto boxes = sink_.records();
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        EXPECT_EQ(boxes[0].text, QStringLiteral("Damaged settings. Please use Tallowin.exe"));
        EXPECT_EQ(boxes[0].caption, QStringLiteral("Error"));
        EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
        EXPECT_TRUE(GlobalSettings.baseUrl.isEmpty()) << c.name;
        EXPECT_THROW([[maybe_unused]] const Settings settings(&block, kSettingsResourceId, 0),
                     SettingsError)
            << c.name;
    }
}

TEST_F(SettingsTest, MissingResourceShowsTheNoSettingsBoxAndFails) {
    ResourceBlock otherResourcesOnly;
    otherResourcesOnly.set(ResourceBlock::RcData, QStringLiteral("1"), QByteArray("pack"));
    otherResourcesOnly.set(QStringLiteral("STRINGTABLE"), QStringLiteral("64832"), "texts");
    for (const ResourceBlock* block : {static_cast<const ResourceBlock*>(nullptr),
                                       static_cast<const ResourceBlock*>(&otherResourcesOnly)}) {
        sink_.clear();
        EXPECT_FALSE(LoadSettings(block, dir()));
        const auto boxes = sink_.records();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, QStringLiteral("No settings. Please use Tallowin.exe"));
        EXPECT_EQ(boxes[0].caption, QStringLiteral("Error"));
        EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
        try {
            [[maybe_unused]] const Settings settings(block, kSettingsResourceId, 7);
            ADD_FAILURE() << "no error raised";
        } catch (const SettingsError& e) {
            EXPECT_STREQ(e.what(), "No resource!");
        }
    }
}

TEST(SettingsProcess, ExecutableWithoutSettingsEndsWithExitCodeOne) {
    // The test binary carries no resource block: the real start-up path through
    // /proc/self/exe, with the box printed by the default sink.
    EXPECT_EXIT(
        {
            platform::setMessageSink(nullptr);
            if (!LoadSettings())
                platform::endProcess(1);
            platform::endProcess(0);
        },
        ::testing::ExitedWithCode(1), "No settings\\. Please use Tallowin\\.exe");
}

TEST_F(SettingsTest, InstallStampComesFromDataDatInTheGameFolder) {
    const QByteArray eight("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    const qint64 eightLe = 0x0807060504030201;
    const struct {
        const char* gamePath;
        const char* dataDat; // relative to the executable's folder; nullptr: none
        QByteArray content;
        qint64 stamp;
        const char* decoy; // where a wrong path would look
    } cases[] = {
        {"game", "data.dat", eight, eightLe, "game/data.dat"},
        {"bin/game", "bin/data.dat", eight, eightLe, "data.dat"},
        {"bin\\game", "bin/data.dat", eight, eightLe, "data.dat"},
        {"a/b\\c/game", "a/b/c/data.dat", eight, eightLe, "a/data.dat"},
        {"bin/", "bin/data.dat", eight, eightLe, "data.dat"},
        {"game", "data.dat", QByteArray("\x11\x22\x33", 3), 0x332211, "game/data.dat"},
        {"game", "data.dat", QByteArray("\x11\x22\x33\x44", 4), 0x44332211, "game/data.dat"},
        {"game", "data.dat", eight + "\x99\x99\x99\x99", eightLe, "game/data.dat"},
        {"game", "data.dat", QByteArray(8, '\xff'), -1, "game/data.dat"},
        {"game", "data.dat", QByteArray(), 0, "game/data.dat"},
        {"bin/game", nullptr, {}, 0, "data.dat"},
        {"game", nullptr, {}, 0, "game/data.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gamePath);
        QTemporaryDir exeDir;
        ASSERT_TRUE(exeDir.isValid());
        const QString root = exeDir.path() + QLatin1Char('/');
        for (const auto& [relative, bytes] :
             {std::pair{c.decoy, QByteArray(8, '\x5a')}, std::pair{c.dataDat, c.content}}) {
            if (!relative)
                continue;
            const QString path = root + QString::fromLatin1(relative);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(bytes), bytes.size());
        }

        SettingsTexts texts;
        texts.baseUrl = QStringLiteral("http://h/");
        texts.gamePath = QString::fromLatin1(c.gamePath);
        const ResourceBlock block = blockWith(encoded(texts));
        for (const QString& folder : {root, exeDir.path()}) {
            GlobalSettings = Settings();
            ASSERT_TRUE(LoadSettings(&block, folder));
            EXPECT_EQ(GlobalSettings.installStamp, c.stamp) << folder.toStdString();
        }
    }
    EXPECT_TRUE(sink_.records().empty());
}

TEST_F(SettingsTest, UnreadableDataDatFailsSilentlyAfterTheSettingsWereLoaded) {
    // A folder where data.dat should be: it exists but cannot be read as a file.
    ASSERT_TRUE(QDir().mkpath(dir() + QStringLiteral("bin/data.dat")));
    SettingsTexts texts;
    texts.baseUrl = QStringLiteral("http://h/");
    texts.gamePath = QStringLiteral("bin/game");
    const ResourceBlock block = blockWith(encoded(texts));
    EXPECT_FALSE(LoadSettings(&block, dir()));
    EXPECT_TRUE(sink_.records().empty());
    EXPECT_EQ(GlobalSettings.baseUrl, texts.baseUrl);
    EXPECT_EQ(GlobalSettings.installStamp, 0);

    // A game folder that is a regular file: no data.dat can exist below it, which is no error.
    writeFile(QStringLiteral("file"), "x");
    texts.gamePath = QStringLiteral("file/game");
    const ResourceBlock underFile = blockWith(encoded(texts));
    EXPECT_TRUE(LoadSettings(&underFile, dir()));
    EXPECT_EQ(GlobalSettings.installStamp, 0);
}
