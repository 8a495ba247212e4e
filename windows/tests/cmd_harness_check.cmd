@echo off
rem Exits 3 only when both arguments arrive whole and %~dp0 names this folder.
if not "%~1"=="first argument" exit /b 1
if not "%~2"=="second" exit /b 1
if not exist "%~dp0cmd_harness_check.cmd" exit /b 2
exit /b 3
