// A C# host of the shipped class: the worked examples, bit for bit, and a
// call with a bad period, which must write nothing. Exit status 0 when every
// check holds.
using System;

static class CSharpHost
{
    static int failures;

    static void Check(string what, float[] input, int period, int rsPeriod, float multiplier,
                      uint[] expected)
    {
        var output = new float[input.Length];
        int n = QuendralNative.Quendral(input, period, rsPeriod, multiplier, input.Length, output);
        bool ok = n == input.Length;
        for (int i = 0; i < input.Length; ++i)
            ok &= Bits(output[i]) == expected[i];
        Console.WriteLine("{0}: {1}", what, ok ? "ok" : "WRONG (returned " + n + ")");
        if (ok)
            return;
        for (int i = 0; i < input.Length; ++i)
            Console.WriteLine("  [{0}] got {1:x8} expected {2:x8}", i, Bits(output[i]), expected[i]);
        ++failures;
    }

    static uint Bits(float f) { return BitConverter.ToUInt32(BitConverter.GetBytes(f), 0); }

    static int Main()
    {
        // 0 0 3 6 -> 0 0 3 5;  5 5 5 5 5 5 -> 5 10 0 10 0 10
        Check("0 0 3 6, period 2", new float[] {0, 0, 3, 6}, 2, 1, 0f,
              new uint[] {0x00000000, 0x00000000, 0x40400000, 0x40a00000});
        Check("constant 5, period 0", new float[] {5, 5, 5, 5, 5, 5}, 0, 1, 0f,
              new uint[] {0x40a00000, 0x41200000, 0x00000000, 0x41200000, 0x00000000, 0x41200000});
        // The multiplier counts here: it must arrive as a float.
        Check("0 1 16 2, rsPeriod 0, multiplier 1", new float[] {0, 1, 16, 2}, 0, 0, 1f,
              new uint[] {0x00000000, 0x407fffd6, 0x42500006, 0xce0583b4});

        var untouched = new float[] {7, 7, 7, 7};
        bool nothing = QuendralNative.Quendral(new float[] {0, 0, 3, 6}, -1, 1, 0f, 4, untouched) == 0
                       && Array.TrueForAll(untouched, v => v == 7);
        Console.WriteLine("period -1: {0}", nothing ? "ok, nothing written" : "WRONG");
        if (!nothing)
            ++failures;
        return failures > 0 ? 1 : 0;
    }
}
