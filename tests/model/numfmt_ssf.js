// Prints what the independent formatter ssf shows for every code x value pair the
// differential test checks, one tab-separated line each:
//   code (URI-encoded)  value  date1904 (0/1)  text (URI-encoded, or "!" when ssf throws)
// Usage: node numfmt_ssf.js <repo root>
const path = require('path');
const SSF = require(path.resolve(process.argv[2], 'node_modules', 'ssf'));

const codes = [];
for (let id = 0; id <= 49; id++) {
  const c = SSF.get_table()[id];
  if (c !== undefined && !codes.includes(c)) codes.push(c);
}
codes.push(
  // fixed layout
  '0', '0.0', '0.000', '#', '#.#', '#.##', '##.##', '#0.0#', '0.0#', '00', '000', '0000.00', '.0', '.00', '#.000',
  '?', '??', '?.?', '??.??', '0.0?', '#,##0', '#,###', '#,##0.0', '#,##0.000', '##,##0', '0,000', '#,##0,', '#,##0,,',
  '0.0,,', '#,##0,"K"', '#,##0.00,,"M"', '0%', '0.0%', '0.000%', '#%', '#,##0%', '0"%"', '$#,##0', '$#,##0.00',
  '$ #,##0.00', '"$"#,##0.00', '\\$0.00', '0.00 "units"', '"Total: "0', '0" kg"', '"(" 0 ")"', '+0;-0;0',
  '0;-0;"zero"', '0.00;(0.00)', '0.00;[Red]-0.00', '[Red]0.00', '[Blue]#,##0;[Red]-#,##0', '[Green]0;[Magenta]0;[Cyan]0',
  '[Color5]0.0', '[COLOR10]0', '#,##0.00_);(#,##0.00)', '#,##0_);[Red](#,##0)', '_(* #,##0_);_(* (#,##0);_(* "-"_);_(@_)',
  '_($* #,##0.00_);_($* (#,##0.00);_($* "-"??_);_(@_)', '0_)', '0 ', ' 0', '0.00\\ \\€', '[$€-407]#,##0.00',
  '[$USD] 0.00', '[$-409]#,##0', '#,##0.00 [$EUR]', '00000', '000-00-0000', '(000) 000-0000', '0.00;;', '0;0;;',
  ';;;', '0;;0', '"pos";"neg";"zero"', '0;0;0;"text"', '0 @', '@', '@" suffix"', '"pre "@', '0;@',
  '[>=100]0;[<0]-0;0.00', '[>100]"big";[<=-100]"small";0.0', '[<1]0.000;0.0', '[=0]"nil";0', '[<>0]0;"zero"',
  '[>=1000000]0,,"M";[>=1000]0,"K";0', '0.00%;-0.00%', '##0.00%', 'General;-General', '[Red]General',
  '"x"General', 'General" units"', '0.0E+0', '0.00E+0', '0.000E+00', '00.00E+00', '#0.0E+0', '##0.00E+00',
  '###.0E+0', '0E+0', '0.0E-0', '0.00e+00', '#E+0', '0.0E+000', '0.00E+00%', '"v="0.0E+0',
  // dates
  'yyyy-mm-dd', 'yy-m-d', 'dd/mm/yyyy', 'mm/dd/yy', 'd mmm yyyy', 'dd mmmm yyyy', 'dddd', 'ddd', 'ddd d mmm',
  'dddd, mmmm d, yyyy', 'mmm', 'mmmm', 'mmmmm', 'mmmm yyyy', 'yyyy', 'yy', 'd', 'dd', 'm', 'mm', 'mmm d',
  'yyyy-mm-dd hh:mm:ss', 'yyyy-mm-dd h:mm', 'm/d/yyyy h:mm AM/PM', 'd-mmm-yyyy', 'mmm-yyyy', 'yyyy"年"m"月"d"日"',
  'dd.mm.yyyy', '[$-409]mmmm d, yyyy', '[Red]yyyy-mm-dd', 'yyyy-mm-dd;@',
  // times
  'h', 'hh', 'h:mm', 'hh:mm', 'h:mm:ss', 'hh:mm:ss', 'h:mm AM/PM', 'hh:mm AM/PM', 'h:mm:ss AM/PM', 'h AM/PM',
  'h:mm am/pm', 'h:mm A/P', 'hh:mm a/p', 'mm:ss', 'm:ss', 'mm:ss.0', 'mm:ss.00', 'mm:ss.000', 'h:mm:ss.0',
  'hh:mm:ss.00', 's', 'ss', 'ss.0', '[h]', '[hh]', '[h]:mm', '[h]:mm:ss', '[hh]:mm:ss', '[m]', '[mm]', '[mm]:ss',
  '[s]', '[ss]', '[ss].0', '[h]:mm:ss.00', 'h"h"mm"m"', 'hh:mm:ss AM/PM', 'h:mm;@',
);
// A few generated families on top.
for (const d of ['', '.0', '.00', '.000', '.0000']) {
  codes.push('#,##0' + d + '_);[Red](#,##0' + d + ')', '0' + d + '%', '#,##0' + d + ' "EUR"');
}

const values = [
  0, -0, 1, -1, 2.5, -2.5, 0.5, 0.25, 0.125, 1.005, 3.14159, -3.14159, 7, 10, 12, 99.5, 100, 123.456, -123.456,
  999.999, 1000, 1234.5, -1234.5, 12345.678, 98764, 123456, 1234567, -1234567, 1234567.891, 10000000, 123456789,
  0.001, -0.001, 0.000123, 0.0123456, 1e-7, 1e11, 12345678901, 1e15, -1e15,
  59, 60, 61, 366, 1000.25, 36526, 43831.5, 45000, 45000.75, 45000.999994, 45000.999999, 2958465, 2958465.99999,
  0.999994, 0.99999, 0.000011574, 1 / 3, 2 / 3, 0.75, 1.5, 2.75,
];

const out = [];
for (const date1904 of [false, true]) {
  const codeList = date1904 ? codes.filter((c) => /[ymdhs]/i.test(c.replace(/"[^"]*"/g, ''))) : codes;
  for (const code of codeList) {
    for (const v of values) {
      let text;
      try {
        text = encodeURIComponent(SSF.format(code, v, { date1904 }));
      } catch (e) {
        text = '!';
      }
      out.push(`${encodeURIComponent(code)}\t${v === 0 && 1 / v < 0 ? '-0' : String(v)}\t${date1904 ? 1 : 0}\t${text}`);
    }
  }
}
process.stdout.write(out.join('\n') + '\n');
