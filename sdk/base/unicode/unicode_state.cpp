/*
 * Holds the shared state that the Unicode operations read: the current locale string with an int
 * flag beside it, the table of locale names, the code-page table, the converter names by index,
 * and the collator and converter slots. The locale names, code pages and converter names are
 * constants. The locale, flag, collator and converter slots are mutable globals that start empty
 * or zero.
 */
#include "unicode_state.h"

/* The root locale; nothing in the library changes it. */
char gMOLBUnicodeLocale[MOLB_UNICODE_LOCALE_SIZE] = "";
int32_t gMOLBUnicodeLocaleChecked = 0;

// The eleven names fill MOLB_UNICODE_LOCALE_COUNT exactly. A name dropped from the list would
// leave a null pointer at the end.
const char *const gMOLBUnicodeLocales[MOLB_UNICODE_LOCALE_COUNT] = {
	"", "de_DE", "en_US", "es_ES", "fr_FR", "it_IT",
	"ja_JP", "ko_KR", "pt_BR", "zh__PINYIN", "zh_TW_STROKE",
};

// Each entry pairs the code written in the "codepage" key with two column numbers. The twenty
// entries match MOLB_UNICODE_CODEPAGE_COUNT.
const MOLBUnicodeCodePage gMOLBUnicodeCodePages[MOLB_UNICODE_CODEPAGE_COUNT] = {
	{"utf8", 0, 0},  {"enu", 15, 2}, {"fre", 15, 4},  {"ger", 15, 4}, {"ita", 15, 4},
	{"spn", 15, 4},  {"cht", 12, 12}, {"chs", 10, 10}, {"jpn", 9, 9},  {"krn", 11, 11},
	{"ptb", 15, 4},  {"rus", 14, 8}, {"dan", 15, 4},  {"nor", 15, 4}, {"sve", 15, 4},
	{"nld", 15, 4},  {"plk", 13, 5}, {"ptg", 15, 4},  {"hun", 13, 5}, {"trk", 17, 6},
};

/* Indexes 18 to 33 are the Mac counterparts of 2 to 17. */
const char *const gMOLBUnicodeConverterNames[MOLB_UNICODE_CONVERTER_COUNT] = {
	"UTF-8",
	"UTF-16",
	"zepa_win_english",
	"zepa_win_greek",
	"zepa_win_westeuro",
	"zepa_win_latin2",
	"zepa_win_turkish",
	"zepa_win_icelandic",
	"zepa_win_cyrillic",
	"zepa_win_japanese",
	"zepa_win_chinsimp",
	"zepa_win_korean",
	"zepa_win_chintrad",
	"zepa_win_easteuro_1250",
	"zepa_win_cyrillic_1251",
	"zepa_win_westeuro_1252",
	"zepa_win_greek_1253",
	"zepa_win_turkish_1254",
	"zepa_mac_eng_euro",
	"zepa_mac_greek",
	"zepa_mac_eng_euro",
	"zepa_mac_eng_euro",
	"zepa_mac_turkish",
	"zepa_mac_eng_euro",
	"zepa_mac_cyrillic",
	"zepa_mac_japanese",
	"zepa_mac_chinsimp",
	"zepa_mac_korean",
	"zepa_mac_chintrad",
	"zepa_mac_eng_euro",
	"zepa_mac_cyrillic",
	"zepa_mac_eng_euro",
	"zepa_mac_greek",
	"zepa_mac_turkish",
};

UCollator *gMOLBUnicodeCollator = nullptr;
// As a namespace-scope array it is zero-initialized, so every slot starts null. Its indexes are
// those of gMOLBUnicodeConverterNames.
UConverter *gMOLBUnicodeConverters[MOLB_UNICODE_CONVERTER_COUNT];
