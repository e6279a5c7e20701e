@echo off
rem The nightly sync, for the Task Scheduler:
rem   nightly.cmd DATAFOLDER [PUBLISHED]
rem Changes to DATAFOLDER, appends a dated line to DATAFOLDER\nightly.log,
rem and runs fileshelf.exe /u from this file's own folder with both of its
rem outputs appended to that log. A run that ends with status 1 (a page
rem that held the database, a server that did not answer) is tried again
rem after a pause: FILESHELF_TRIES runs in all (3 unless set), with
rem FILESHELF_PAUSE seconds between them (60 unless set).
rem
rem PUBLISHED is the full path of the database file that web pages read.
rem After a sync that ended with status 0, fileshelf.db is copied beside it
rem as PUBLISHED.new, and that copy then takes PUBLISHED's place in one step
rem (move), so that a page opens the night before's copy or this night's,
rem never half of one, and never holds the file that the sync writes.
rem Windows refuses the move while a program holds PUBLISHED open; it is
rem tried again after the same pause, as many times. fileshelf.db itself
rem is only read.
rem
rem Ends with 0 when the sync and, when asked, the publish succeeded, and
rem with 1 (or the program's own status) otherwise; the log says which
rem failed. A call without DATAFOLDER, or with one it cannot change to,
rem also leaves a dated line in nightly.log beside this file (where that
rem folder may be written; else cmd says that it may not), so that a
rem scheduled task that fails at once leaves a trace.
setlocal
rem No blocks in parentheses: a folder name such as "Program Files (x86)"
rem would end one.
if "%~1"=="" goto usage
set "published="
if not "%~2"=="" set "published=%~f2"
cd /d "%~1"
if errorlevel 1 goto nofolder
if /i "%published%"=="%cd%\fileshelf.db" goto livefile
rem set /a counts a value that is not a number as 0: still one run at least.
set /a tries=3
if defined FILESHELF_TRIES set /a tries=FILESHELF_TRIES
if %tries% lss 1 set tries=1
set /a seconds=60
if defined FILESHELF_PAUSE set /a seconds=FILESHELF_PAUSE
if %seconds% lss 0 set seconds=0
rem ping waits a second between its echoes: one more echo than seconds.
set /a pings=seconds+1
set attempt=1
rem Each line of this file's own begins on a line of its own: the program's
rem last message may have no line end.
>>nightly.log echo.
>>nightly.log echo %date% %time% nightly.cmd: fileshelf.exe /u, run %attempt% of %tries%

:run
"%~dp0fileshelf.exe" /u >>nightly.log 2>&1
set status=%errorlevel%
if not "%status%"=="1" goto synced
if %attempt% geq %tries% goto synced
set /a attempt+=1
>>nightly.log echo.
>>nightly.log echo %date% %time% nightly.cmd: status 1; run %attempt% of %tries% in %seconds% seconds
ping -n %pings% 127.0.0.1 >nul
goto run

:synced
>>nightly.log echo.
if not defined published goto done
if not "%status%"=="0" goto syncfailed
>>nightly.log echo %date% %time% nightly.cmd: the sync succeeded; copying fileshelf.db to %published%.new
copy /y /b fileshelf.db "%published%.new" >nul 2>>nightly.log
if errorlevel 1 goto copyfailed
set attempt=1

:replace
move /y "%published%.new" "%published%" >nul 2>>nightly.log
if not errorlevel 1 goto published
if %attempt% geq %tries% goto replacefailed
set /a attempt+=1
>>nightly.log echo %date% %time% nightly.cmd: %published% could not be replaced (a program holds it open); try %attempt% of %tries% in %seconds% seconds
ping -n %pings% 127.0.0.1 >nul
goto replace

:published
>>nightly.log echo %date% %time% nightly.cmd: published %published%
goto done

:syncfailed
>>nightly.log echo %date% %time% nightly.cmd: the sync failed; %published% is unchanged
goto done

:copyfailed
>>nightly.log echo %date% %time% nightly.cmd: the publish failed: fileshelf.db could not be copied to %published%.new; %published% is unchanged
set status=1
goto done

:replacefailed
del "%published%.new" >nul 2>&1
>>nightly.log echo %date% %time% nightly.cmd: the publish failed: %published% could not be replaced in %tries% tries; it holds an earlier copy
set status=1

:done
>>nightly.log echo %date% %time% nightly.cmd: status %status%
exit /b %status%

:usage
echo Usage: nightly.cmd DATAFOLDER [PUBLISHED]
>>"%~dp0nightly.log" echo %date% %time% nightly.cmd: no data folder given; Usage: nightly.cmd DATAFOLDER [PUBLISHED]
exit /b 1

:nofolder
echo nightly.cmd: cannot change to the data folder "%~1"
>>"%~dp0nightly.log" echo %date% %time% nightly.cmd: cannot change to the data folder "%~1"
exit /b 1

:livefile
echo nightly.cmd: PUBLISHED is the live database %published%; name the copy that pages read
>>nightly.log echo.
>>nightly.log echo %date% %time% nightly.cmd: PUBLISHED is the live database %published%; name the copy that pages read
>>nightly.log echo %date% %time% nightly.cmd: status 1
exit /b 1
