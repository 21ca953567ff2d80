{ A FreePascal host of the shipped unit: the worked examples, bit for bit,
  and a call with a bad period, which must write nothing. Exit status 0 when
  every check holds. }
program pascal_host;

uses Quendral;

var
  failures: Integer = 0;

procedure Check(const what: string; const input: array of Single; period, rsPeriod: Int32;
  multiplier: Single; const expected: array of LongWord);
var
  output: array of Single;
  i, n: Int32;
  ok: Boolean;
begin
  SetLength(output, Length(input));
  n := Quendral.Quendral(@input[0], period, rsPeriod, multiplier, Length(input), @output[0]);
  ok := n = Length(input);
  for i := 0 to High(input) do
    ok := ok and (PLongWord(@output[i])^ = expected[i]);
  if ok then
    WriteLn(what, ': ok')
  else begin
    WriteLn(what, ': WRONG (returned ', n, ')');
    for i := 0 to High(input) do
      WriteLn('  [', i, '] got ', HexStr(PLongWord(@output[i])^, 8), ' expected ', HexStr(expected[i], 8));
    Inc(failures);
  end;
end;

var
  untouched: array[0..3] of Single = (7, 7, 7, 7);
  rise: array[0..3] of Single = (0, 0, 3, 6);
begin
  { 0 0 3 6 -> 0 0 3 5;  5 5 5 5 5 5 -> 5 10 0 10 0 10 }
  Check('0 0 3 6, period 2', rise, 2, 1, 0.0, [$00000000, $00000000, $40400000, $40A00000]);
  Check('constant 5, period 0', [5, 5, 5, 5, 5, 5], 0, 1, 0.0,
        [$40A00000, $41200000, $00000000, $41200000, $00000000, $41200000]);
  { The multiplier counts here: it must arrive as a Single. }
  Check('0 1 16 2, rsPeriod 0, multiplier 1', [0, 1, 16, 2], 0, 0, 1.0,
        [$00000000, $407FFFD6, $42500006, $CE0583B4]);
  if (Quendral.Quendral(@rise[0], -1, 1, 0.0, 4, @untouched[0]) <> 0) or
     (untouched[0] <> 7) or (untouched[3] <> 7) then begin
    WriteLn('period -1: WRONG');
    Inc(failures);
  end else
    WriteLn('period -1: ok, nothing written');
  Halt(Ord(failures > 0));
end.
