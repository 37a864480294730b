// The vendor's web addresses (publisherURL, supportURL, updateURL): what mksetup accepts and
// what the wizard opens. Only an http:// or https:// address is a link: the shell would run
// a program or open a file for other text. Runtime-free.
#pragma once

// Whether text starts with "http://" or "https://" (any case), has a host after it, and holds
// no blank, control character, '<', '>' or '"'.
bool isWebAddress(const wchar_t* text);
