#include "auto_update_service.h"
#include "test_support.h"

#include <QDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The script applier as cmd.exe must read it; every line ends in CR LF.
const char* const kExpectedScript = R"(@echo off
setlocal EnableExtensions
set "APP_DIR=C:\Program Files (x86)\Q & A ^ 100%%"
set "SRC_DIR=C:\Temp\quillmar_update_Ab3xYz\extracted\Quillmar 2.3 %%PATH%%"
set "EXE_NAME=Quillmar Manager.exe"
set "TARGET_PID=4242"
set "BACKUP_DIR=%TEMP%\quillmar_backup_%RANDOM%%RANDOM%"
set "UPDATE_LOG=%APP_DIR%\update_error.log"
> "%UPDATE_LOG%" echo [%DATE% %TIME%] Update start
if not exist "%SRC_DIR%\%EXE_NAME%" (
    >> "%UPDATE_LOG%" echo Source executable not found: "%SRC_DIR%\%EXE_NAME%"
    exit /b 3
)
set /a WAIT_LOOPS=0
:wait_for_exit
tasklist /FI "PID eq %TARGET_PID%" | find "%TARGET_PID%" >nul
if errorlevel 1 goto wait_image_unlock
if %WAIT_LOOPS% GEQ 180 goto force_stop
set /a WAIT_LOOPS+=1
timeout /t 1 /nobreak >nul
goto wait_for_exit
:force_stop
>> "%UPDATE_LOG%" echo Timeout waiting for process %TARGET_PID%, attempting force stop
taskkill /PID %TARGET_PID% /T /F >nul 2>&1
timeout /t 2 /nobreak >nul
tasklist /FI "PID eq %TARGET_PID%" | find "%TARGET_PID%" >nul
if not errorlevel 1 goto pid_still_running
:wait_image_unlock
set /a IMG_LOOPS=0
:check_image
tasklist /FI "IMAGENAME eq %EXE_NAME%" | find /I "%EXE_NAME%" >nul
if errorlevel 1 goto backup
if %IMG_LOOPS% GEQ 60 goto image_still_running
set /a IMG_LOOPS+=1
timeout /t 1 /nobreak >nul
goto check_image
:backup
timeout /t 1 /nobreak >nul
mkdir "%BACKUP_DIR%" >nul 2>&1
robocopy "%APP_DIR%" "%BACKUP_DIR%" /E /NFL /NDL /NJH /NJS /NP /R:6 /W:2 >nul
set "RC=%ERRORLEVEL%"
if %RC% GEQ 8 (
    >> "%UPDATE_LOG%" echo Auto-update failed during backup. Code %RC%
    exit /b %RC%
)
robocopy "%SRC_DIR%" "%APP_DIR%" /E /NFL /NDL /NJH /NJS /NP /R:12 /W:2 >nul
set "RC=%ERRORLEVEL%"
if %RC% GEQ 8 goto rollback
start "" "%APP_DIR%\%EXE_NAME%"
timeout /t 2 /nobreak >nul
tasklist /FI "IMAGENAME eq %EXE_NAME%" | find /I "%EXE_NAME%" >nul
if errorlevel 1 goto rollback
>> "%UPDATE_LOG%" echo Update success
rmdir /S /Q "%BACKUP_DIR%" >nul 2>&1
exit /b 0
:rollback
robocopy "%BACKUP_DIR%" "%APP_DIR%" /E /NFL /NDL /NJH /NJS /NP /R:6 /W:2 >nul
start "" "%APP_DIR%\%EXE_NAME%"
>> "%UPDATE_LOG%" echo Auto-update failed. Rollback executed.
exit /b 2
:pid_still_running
>> "%UPDATE_LOG%" echo Auto-update aborted: process %TARGET_PID% is still running after force stop.
exit /b 4
:image_still_running
>> "%UPDATE_LOG%" echo Auto-update aborted: %EXE_NAME% still running and file lock may remain.
exit /b 5
)";

} // namespace

class TestUpdateScript : public QObject {
    Q_OBJECT

private slots:
    void writes_the_script_byte_for_byte() {
        const QString path = AutoUpdateService::build_update_script(
            QStringLiteral("C:\\Program Files (x86)\\Q & A ^ 100%"),
            QStringLiteral("C:/Temp/quillmar_update_Ab3xYz/extracted/Quillmar 2.3 %PATH%"),
            QStringLiteral("Quillmar Manager.exe"), 4242);

        QCOMPARE(path,
                 QDir(QDir::tempPath()).filePath(QStringLiteral("quillmar_apply_update.cmd")));
        QByteArray expected(kExpectedScript);
        expected.replace("\n", "\r\n");
        QCOMPARE(test_support::read_file(path), expected);
    }

    void refuses_values_cmd_cannot_carry() {
        QFETCH(QString, app_dir);
        QFETCH(QString, exe_name);
        QVERIFY_THROWS_EXCEPTION(UpdateError, AutoUpdateService::update_script_text(
                                                  app_dir, QStringLiteral("C:\\src"), exe_name, 1));
    }
    void refuses_values_cmd_cannot_carry_data() {
        QTest::addColumn<QString>("app_dir");
        QTest::addColumn<QString>("exe_name");
        QTest::newRow("quote in a path") << u"C:\\a\" & calc & \""_s << u"QuillmarManager.exe"_s;
        QTest::newRow("line break in a path") << u"C:\\a\r\ncalc"_s << u"QuillmarManager.exe"_s;
        QTest::newRow("ampersand in the exe name") << u"C:\\app"_s << u"Q&calc.exe"_s;
        QTest::newRow("redirect in the exe name") << u"C:\\app"_s << u"Q>C:\\x.exe"_s;
    }
};

QTEST_GUILESS_MAIN(TestUpdateScript)
#include "test_update_script.moc"
