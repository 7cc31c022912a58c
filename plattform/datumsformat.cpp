/*
 * Checks a date by turning it into a point in time with a strict ICU calendar, then writes that
 * time in the locale's format.
 */
#include "plattform/datumsformat.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace vx {

std::optional<std::string> datum_mittel(std::string_view sprachcode, int jahr, int monat, int tag) {
    if (jahr < 1 || jahr > 9999 || monat < 1 || monat > 12 || tag < 1 || tag > 31) return std::nullopt;
    const std::string code = sprachcode.empty() ? std::string("en") : std::string(sprachcode);
    const icu::Locale ort(code.c_str());
    UErrorCode fehler = U_ZERO_ERROR;
    // The calendar is strict, so 2026-02-30 is refused instead of rolled over.
    icu::GregorianCalendar kalender(*icu::TimeZone::getGMT(), ort, fehler);
    if (U_FAILURE(fehler)) return std::nullopt;
    kalender.setLenient(false);
    // A new calendar holds the current time; clearing it leaves midnight for the chosen day.
    kalender.clear();
    // ICU counts months from 0, so December is 11.
    kalender.set(jahr, monat - 1, tag);
    // set only stores the fields; an impossible day shows as an error here.
    const UDate zeit = kalender.getTime(fehler);
    if (U_FAILURE(fehler)) return std::nullopt;
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, ort));
    if (!format) return std::nullopt;
    // Must match the calendar's zone: midnight GMT shown in a zone west of it would print the
    // previous day.
    format->setTimeZone(*icu::TimeZone::getGMT());
    icu::UnicodeString aus;
    format->format(zeit, aus);
    std::string text;
    aus.toUTF8String(text);
    return text;
}

}  // namespace vx
