@echo off
rem Builds the sample product's one-file setup with the kit's own mksetup.exe.
rem Run it from anywhere; SampleNotesSetup.exe is written beside this file.
set SAMPLE=%~dp0
"%SAMPLE%..\bin\mksetup.exe" --setup "%SAMPLE%SampleNotesSetup.exe" --properties "%SAMPLE%install.properties" 1="%SAMPLE%payload\bin32" 2="%SAMPLE%payload\bin64" 3="%SAMPLE%payload\app" 5="%SAMPLE%payload\settings" 6="%SAMPLE%payload\setup"
