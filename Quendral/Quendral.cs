// Quendral.cs -- the Quendral export for C# hosts (.NET and Mono).
//
// The same function as Quendral.h declares, and the same contract: see that
// header. `count` must not exceed the length of either array.
//
//   float[] closes = ..., average = new float[closes.Length];
//   int n = QuendralNative.Quendral(closes, 14, 9, 2.0f, closes.Length, average);
//
// "Quendral" is the library's name without prefix or suffix, so the same
// source loads Quendral.dll on Windows and libQuendral.so on Linux, from the
// program's folder first, then wherever the system looks (on Linux,
// LD_LIBRARY_PATH and the linker's cache).
using System.Runtime.InteropServices;

public static class QuendralNative
{
    public const string Library = "Quendral";

    // float[] of a blittable type: both arrays are pinned and passed as they
    // are, never copied, so passing one array as both is the in-place call.
    // The number of values written: count, or 0 when nothing is computed
    // (count <= 0, a negative period or rsPeriod, or a null array).
    [DllImport(Library, EntryPoint = "Quendral", CallingConvention = CallingConvention.Cdecl)]
    public static extern int Quendral([In] float[] input, int period, int rsPeriod, float multiplier,
                                      int count, [Out] float[] output);
}
