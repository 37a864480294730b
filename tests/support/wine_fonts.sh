# shellcheck shell=bash
# Sourced by the scripts that show or measure the wizard's windows. Wine's message font is
# Tahoma (Debian's fonts-wine), which this Wine build does not find in its data folder by
# itself, and which has no Chinese, Japanese, Korean, Arabic or Hebrew letters. Wine, as
# Windows, takes a missing letter from the fonts that the system font link names for the font
# in use: here the Debian fonts that ./run deps installs (fonts-wqy-microhei for Chinese,
# Japanese and Korean, fonts-dejavu-core for Arabic and Hebrew). WINEPREFIX must be set.
use_test_fonts() {
  cp /usr/share/wine/fonts/{tahoma,tahomabd,marlett}.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  local key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
  local links='DejaVuSans.ttf,DejaVu Sans\0wqy-microhei.ttc,WenQuanYi Micro Hei' face
  for face in Tahoma 'Tahoma Bold' 'MS Shell Dlg' 'MS Shell Dlg 2'; do
    wine reg add "$key" /v "$face" /t REG_MULTI_SZ /d "$links" /f >/dev/null 2>&1 </dev/null || return 1
  done
  # Under an East Asian or Arabic code page Wine maps the dialog font to that system's own font
  # (MS UI Gothic, SimSun, Microsoft Sans Serif ...), which this machine does not have: the
  # dialogs then fall back to a font without links. They keep Tahoma and its links here.
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v 'MS Shell Dlg' \
    /t REG_SZ /d Tahoma /f >/dev/null 2>&1 </dev/null
}

# speak_locale <locale>: Wine follows LANG and LC_ALL for the user interface language (LC_ALL
# too, so that a machine without the locale does not fall back to C). The first Wine process
# under another ANSI code page rewrites the font links and substitutes with its own defaults
# (fonts this machine does not have), so ours are written again after it, under the new locale.
speak_locale() {
  export LANG=$1 LC_ALL=$1
  use_test_fonts
}
