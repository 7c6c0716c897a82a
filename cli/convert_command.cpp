// convert: a person list turned into a registration file.
#include "command_table.h"

#include "convert.h"
#include "interrupt.h"

#include "pool/ordered_pool.h"

namespace cli {
namespace {

// Turns a checked command line into a ConvertOptions and hands it to the streaming converter,
// whose return value becomes the exit status. Options and the argument count are checked before
// the interrupt watch and the output exist, so a usage error there leaves no file touched. The
// watch reaches the converter only through the stop callback.
int convert(const Options &options)
{
    refuse_options(options, {"jobs", "output"});
    if (options.arguments.size() != 1)
        usage_error(Tr::translate("cli", "convert takes one person list"));
    InterruptWatch interrupts(Tr::translate("cli", "the registration file was not written"));
    Output out(options.json);
    ConvertOptions convert;
    convert.list = options.arguments.first();
    convert.output = options.output;
    // Photos keep a core busy each: without --jobs, one per core.
    convert.jobs = options.has(QStringLiteral("jobs")) ? options.jobs : pool::default_jobs();
    // Captures the local watch by reference, so the callback may be called only while this
    // function runs; the converter is called in the same scope and returns before the watch is
    // destroyed.
    convert.stop = [&] { return interrupts.interrupted(); };
    convert.encoding = options.encoding;
    // The qualification is needed: here the plain name is the local ConvertOptions, which hides
    // both functions called convert.
    return cli::convert(convert, out);
}

} // namespace

// A const at namespace scope has internal linkage by default; extern lets other source files refer
// to this entry.
extern const Command kConvertCommand = {
    "convert",
    {"convert LIST.csv [-o FILE] [--jobs N] [--encoding NAME]",
     QT_TRANSLATE_NOOP("help", "Turns a person list into a registration file (default: output.wds), photos as\n"
                               "base64 JPEG. The list is CSV text in the system's encoding, twelve columns:\n"
                               "surname, given name, age, gender, telephone, e-mail, address, whitelist,\n"
                               "blacklist, photo path, remark, user ID, under the Japanese header row\n"
                               "  姓,名,年齢,性別,電話番号,メールアドレス,住所,ホワイトリスト,\n"
                               "  ブラックリスト,画像パス,備考,ユーザID\n"
                               "Relative photo paths are read from the working directory."),
     QT_TRANSLATE_NOOP("help", "  -o, --output F   the registration file; - for standard output; a device or\n"
                               "                   pipe is written into\n"
                               "  --jobs N         photos at once (default: one per core)\n"
                               "  --encoding NAME  the list's encoding, e.g. UTF-8 (drops Excel's byte-order\n"
                               "                   mark) or Shift_JIS\n"
                               "  --json           a JSON line instead of text\n"),
     "  velmora-cli convert people.csv -o entrance.wds\n",
     QT_TRANSLATE_NOOP("help", "  1    a photo had an image error, or standard output could not be written\n"
                               "  130  interrupted: the registration file was not written\n")},
    "output jobs encoding json",
    &convert,
};

} // namespace cli
