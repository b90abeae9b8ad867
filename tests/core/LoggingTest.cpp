// The message handler: debug-log lines reach the in-memory debug log whatever
// the logging rules say, and the rules (QT_LOGGING_RULES) decide by category
// what is printed on stderr. The rules are read when Qt starts, so each case
// runs this executable again as a child with its own environment.

#include "core/Logging.h"
#include "core/DebugLog.h"
#include "core/SystemLog.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

namespace {

constexpr char kChildVariable[] = "VORNIX_LOGGING_TEST_CHILD";
QString selfPath;

// Logs one line of each kind, then prints the debug log on stdout.
int childMain(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    vornix::logging::installMessageHandler();
    vornix::logging::debugLog(vornixUsb(), QStringLiteral("New Vornix device detected"));
    vornix::logging::debugLog(vornixFlashDfu(), QStringLiteral("Arguments : (-p, m32u4) "));
    vornix::logging::debugLog(vornixApp(), QString());
    VX_LOG_ERROR(vornixFirmware, QStringLiteral("Corrupted file"));
    VX_LOG_INFO(vornixFirmware, QStringLiteral("Firmware downloaded successfully"));
    std::fputs(DebugLog::globalLogString().toUtf8().constData(), stdout);
    return 0;
}

// Every debug-log line, as it would go into the failure log.
const QString kDebugLog = QStringLiteral("[DEBUG] New Vornix device detected\n"
                                         "[DEBUG] Arguments : (-p, m32u4) \n"
                                         "[DEBUG] \n");

struct Case {
    const char* name;
    const char* rules;      // nullptr: QT_LOGGING_RULES not set
    QStringList printed;    // patterns of whole stderr lines that must be there
    QStringList notPrinted; // texts no stderr line may contain
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class Logging : public testing::TestWithParam<Case> {};

TEST_P(Logging, DebugLogIsCompleteAndRulesFilterStderr) {
    const Case& c = GetParam();
    QTemporaryDir config; // no qtlogging.ini of the user's
    ASSERT_TRUE(config.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    environment.remove(QStringLiteral("QT_LOGGING_CONF"));
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    if (c.rules)
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QString::fromLatin1(c.rules));

    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(selfPath, {});
    ASSERT_TRUE(child.waitForFinished(30000)) << "the child did not end";
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(child.exitCode(), 0);

    EXPECT_EQ(QString::fromUtf8(child.readAllStandardOutput()), kDebugLog);

    const QString stderrText = QString::fromUtf8(child.readAllStandardError());
    const QStringList lines = stderrText.split(QLatin1Char('\n'));
    for (const QString& pattern : c.printed) {
        const QRegularExpression whole(QRegularExpression::anchoredPattern(pattern));
        bool found = false;
        for (const QString& line : lines)
            found = found || whole.match(line).hasMatch();
        EXPECT_TRUE(found) << "no stderr line is " << qPrintable(pattern) << "; stderr:\n"
                           << qPrintable(stderrText);
    }
    for (const QString& text : c.notPrinted)
        EXPECT_FALSE(stderrText.contains(text)) << qPrintable(text) << " was printed; stderr:\n"
                                                << qPrintable(stderrText);
}

const QString kErrorLine = QStringLiteral(".+ [0-9]+: Corrupted file");
const QString kInfoLine = QStringLiteral("Firmware downloaded successfully");
const QString kDetector = QStringLiteral("New Vornix device detected");
const QString kArguments = QStringLiteral("Arguments : \\(-p, m32u4\\) ");

INSTANTIATE_TEST_SUITE_P(
    Rules, Logging,
    testing::Values(
        // The system log is printed as before (no category in front), the
        // debug log stays in memory.
        Case{"NoRules", nullptr, {kErrorLine, kInfoLine}, {"New Vornix", "Arguments", "vornix."}},
        Case{"OneAreaDebug",
             "vornix.usb.debug=true",
             {kDetector, kErrorLine, kInfoLine},
             {"Arguments"}},
        Case{"AllDebug", "vornix.*.debug=true", {kDetector, kArguments, kErrorLine}, {}},
        Case{"WarningsOff", "vornix.firmware.warning=false", {kInfoLine}, {"Corrupted file"}},
        // Switched off everywhere: nothing printed, the debug log still whole.
        Case{"AllOff",
             "*.debug=false;vornix.*=false",
             {},
             {"New Vornix", "Arguments", "Corrupted file", "Firmware downloaded"}}),
    [](const testing::TestParamInfo<Case>& run) { return std::string(run.param.name); });

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kChildVariable))
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    selfPath = QCoreApplication::applicationFilePath();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
