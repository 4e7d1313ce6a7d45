// General routines shared by the commands and the manager: strict number parsing, the
// EBCDIC serial codec, mode and MU# names, string comparisons, the word readers, and the
// serial, LDEV and port of a device identification text.
// The prompt reader's body lives with the manager link, since it waits on its stdin reader.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------------------
// Numbers. Every routine takes a NUL-terminated text; a null text reads like an empty one.

// Signed 32-bit strict conversion: a leading 'h' is skipped when more text follows; -1
// when anything follows the number or the value does not fit; 0 for an empty text.
int32_t strtonum(const char *text, int base);
// The same with the unsigned conversion (0xFFFFFFFF on error).
uint32_t strtounum(const char *text, int base);
// Signed 64-bit: hexadecimal (base 16, or base 0 with "0x"/"0X") of up to 16 digits,
// else signed decimal; -1 on any error.
int64_t strtonum64(const char *text, int base);
// The number before the first '-' (strict, no 'h' rule); 0 for an empty text.
int32_t strtonum_dash(const char *text, int base);

// ---------------------------------------------------------------------------------------
// EBCDIC serials: 12 bytes F0h..F9h, most significant first, no terminator.

constexpr int EBCDIC_SERLEN = 12;

// Value of up to 12 EBCDIC digits, stopping at a 0 byte; -1 for a byte that is no digit
// or a value beyond 32 bits; 0 when there are no digits.
int32_t ebcdic2int(const unsigned char *bytes);
// The number as "%012d" with every character ORed with C0h, in a static 12-byte buffer;
// null when the text is not exactly 12 characters.
const unsigned char *int2ebcdic(int64_t number);
// The same into buf (12 bytes, no terminator): returns 12, or 0 (buf untouched).
int int2ebcdic_buf(unsigned char *buf, int64_t number);

// ---------------------------------------------------------------------------------------
// Names (static buffers, overwritten by the next call)

// "NEXALF" for bit 0 of mode, else "QARN"; "%s[%d]" with the instance when one is set.
const char *mode_name(int mode);
// "%d" for 0..63 and negatives, "-" for 64, "h%d" (MU# - 64) for 65..67, "?" above.
const char *mun_name(int muno);

// 0 when the first n characters (all characters) match, else 1. Null reads as "".
int str_ndiff(const char *a, const char *b, size_t n);
int str_diff(const char *a, const char *b);
// Index of the first entry equal to text, or -1.
int str_index(const char *const *texts, int count, const char *text);

// ---------------------------------------------------------------------------------------
// Word readers

constexpr int ARG_MAXWORDS = 100;
constexpr int ARG_TEXTSZ = 25600;
constexpr int ARG_MAXPOS = 25598; // last text position a reader fills

// A line split into words: word 0 is the caller's label, words 1.. point into text, each
// terminated in place. count includes word 0.
struct argrec {
    int32_t count;
    const char *word[ARG_MAXWORDS];
    char text[ARG_TEXTSZ];
};

// One character of a stream read in text mode: a carriage return before a line feed is
// dropped, so a file whose lines end with CR LF reads as if they ended with LF.
int text_getc(FILE *stream);

// Reads one line of stream into rec, in text mode. Null at the end of the input (a last line without a
// newline is not returned) and after a read error; an interrupted read is retried a few
// times, any other error ends the input.
argrec *read_words(FILE *stream, const char *label, argrec *rec);

// Splits the text the caller copied into rec->text from position 1 on; blanks, tabs and
// sep (when not 0) end a word.
argrec *split_words(const char *label, argrec *rec, int sep);

// The character-at-a-time splitter behind read_words, for readers of other sources (the
// prompt reader): begin, then put each character until put returns non-zero (the line
// ended or the record is full), then end.
struct word_split {
    argrec *rec;
    int pos; // next text position to fill
    bool inword;
    int last; // last character put (EOF at the end of input)
};
void wsplit_begin(word_split *ws, argrec *rec, const char *label);
// ch is a character (0..255) or EOF. Returns 1 when the line is complete: a newline,
// the end of input, 100 words counted at a word end, or the text area full.
int wsplit_put(word_split *ws, int ch);
void wsplit_end(word_split *ws);

// The interactive prompt reader: 1 with the record filled, -1 at the end of the input,
// 0 when the manager wait failed. Built with the manager link's stdin reader.
int prompt_words(int mode, const char *prog, argrec *rec);

// ---------------------------------------------------------------------------------------
// Device identification text (36 bytes, byte 0 = byte 8 of the page 83h answer)

constexpr int INQ_IDTEXTLEN = 36;

// Serial, LDEV, port text ("-" when none) and extra text ("-" when none) of the text;
// the two texts point to static buffers. -1 (outputs untouched but the texts) when all
// 36 bytes are zero, else 0; serial and LDEV are -1 where the text gives none.
int inqtoserial(const unsigned char *text, int32_t *serial, int32_t *ldev, const char **port,
                const char **extra);
