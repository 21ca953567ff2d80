{ Quendral.pas -- the Quendral export for FreePascal and Delphi hosts.

  The same function as Quendral.h declares, and the same contract: see that
  header. Arrays are passed as pointers to their first element, so a host
  gives @Closes[0] and @Average[0] of arrays of Single holding at least
  count values each.

    uses Quendral;
    ...
    n := Quendral.Quendral(@Closes[0], 14, 9, 2.0, Length(Closes), @Average[0]);

  On Windows it loads Quendral.dll, from the program's folder first; on
  Linux libQuendral.so, wherever the dynamic linker looks (LD_LIBRARY_PATH,
  or an rpath given with -k-rpath -kDIR). Int32 rather than Integer or
  LongInt: the C int is 32 bits everywhere, and those are not in every mode
  and on every platform. }
unit Quendral;

interface

{$IFDEF UNIX}
  { libQuendral.so runs on the C library; linking it makes FreePascal start
    the program through the C library's own startup code, without which
    glibc aborts at exit. }
  {$LINKLIB c}
{$ENDIF}

const
{$IFDEF MSWINDOWS}
  QuendralLibrary = 'Quendral.dll';
{$ELSE}
  QuendralLibrary = 'libQuendral.so';
{$ENDIF}

{ The number of values written: count, or 0 when nothing is computed
  (count <= 0, a negative period or rsPeriod, or a nil array). }
function Quendral(input: PSingle; period, rsPeriod: Int32; multiplier: Single;
  count: Int32; output: PSingle): Int32; cdecl; external QuendralLibrary name 'Quendral';

implementation

end.
