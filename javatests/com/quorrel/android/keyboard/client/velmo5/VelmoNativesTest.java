package com.quorrel.android.keyboard.client.velmo5;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.google.protobuf.InvalidProtocolBufferException;
import java.io.File;
import java.io.IOException;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import keyboard.decoder.DecoderAdaptation.AdaptationSettings;
import keyboard.decoder.DecoderAdaptation.AutocorrectionAdaptationSettings;
import keyboard.decoder.KeyboardDecoder;
import keyboard.decoder.KeyboardDecoder.AbortComposingRequest;
import keyboard.decoder.KeyboardDecoder.AbortComposingResponse;
import keyboard.decoder.KeyboardDecoder.BatchDeleteRequest;
import keyboard.decoder.KeyboardDecoder.BatchDeleteResponse;
import keyboard.decoder.KeyboardDecoder.DecoderRequestMetadata;
import keyboard.decoder.KeyboardDecoder.GetDebugInputContextResponse;
import keyboard.decoder.KeyboardDecoder.GetInputContextRequest;
import keyboard.decoder.KeyboardDecoder.GetInputContextResponse;
import keyboard.decoder.KeyboardDecoder.InputContext;
import keyboard.decoder.KeyboardDecoder.KeyboardRuntimeParams;
import keyboard.decoder.KeyboardDecoder.ParseInputContextRequest;
import keyboard.decoder.KeyboardDecoder.ParseInputContextResponse;
import keyboard.decoder.KeyboardDecoder.PruneInputContextRequest;
import keyboard.decoder.KeyboardDecoder.PruneInputContextResponse;
import keyboard.decoder.KeyboardDecoder.TextSpan;
import keyboard.decoder.KeyboardDecoder.GetDebugStateResponse;
import keyboard.decoder.KeyboardDecoder.GetLanguageModelsContainingTermsRequest;
import keyboard.decoder.KeyboardDecoder.GetLanguageModelsContainingTermsResponse;
import keyboard.decoder.KeyboardDecoder.KeyboardDecoderParams;
import keyboard.decoder.KeyboardDecoder.KeyboardDecoderRequest;
import keyboard.decoder.KeyboardDecoder.KeyboardDecoderResponse;
import keyboard.decoder.KeyboardDecoder.DecodedCandidate;
import keyboard.decoder.KeyboardDecoder.ShortcutMap;
import keyboard.decoder.TouchPoints.TouchAction;
import keyboard.decoder.TouchPoints.TouchData;
import keyboard.decoder.TouchPoints.TouchPoint;
import keyboard.decoder.KeyboardDecoder.LanguageIdentificationResponse;
import keyboard.decoder.KeyboardDecoder.LanguageModelDescriptor;
import keyboard.decoder.KeyboardDecoder.LanguageModelType;
import keyboard.decoder.KeyboardDecoder.RawFileReadRequest;
import keyboard.decoder.KeyboardLanguageParamsOuterClass.KeyboardLanguageParams;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;
import org.junit.jupiter.api.io.TempDir;

/**
 * The keyboard decoder library as the application uses it: loaded, initialised,
 * then called through its 43 natives. The library's state is process-wide, so
 * the tests run in a fixed order.
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class VelmoNativesTest {
  private static final int JNI_VERSION_1_4 = 0x10004;
  /** Bytes no request parses: a tag whose varint never ends. */
  private static final byte[] GARBAGE = {(byte) 0xff};

  @TempDir static Path crashDirectory;

  @BeforeAll
  static void initialise() {
    assertEquals(JNI_VERSION_1_4, JniUtil.init(bytes(crashDirectory.toString())));
  }

  private static byte[] bytes(String text) {
    return text.getBytes(StandardCharsets.UTF_8);
  }

  private static byte[] decoderParams(String language, String region) {
    return KeyboardDecoderParams.newBuilder()
        .addLanguageParams(
            KeyboardLanguageParams.newBuilder().setLanguageCode(language).setRegion(region))
        .build()
        .toByteArray();
  }

  private static byte[] descriptor(LanguageModelType type, String path) {
    return LanguageModelDescriptor.newBuilder()
        .setType(type)
        .setFilePath(path)
        .setLocale("en-US")
        .build()
        .toByteArray();
  }

  private static boolean hasCurrentDecoder() throws InvalidProtocolBufferException {
    return GetDebugStateResponse.parseFrom(Decoder.getDebugStateNative()).hasDecoderDebugState();
  }

  @Test
  @Order(1)
  void identifyAnswersNullBeforeAnyRead() {
    assertNull(LanguageIdentifier.identifyLanguageNative(new byte[0]));
    assertNull(LanguageIdentifier.identifyLanguageNative(null));
  }

  /** How a native answers while the registry holds no decoder. */
  private enum Kind {
    VOID,
    TRUE_UNLESS_GARBAGE,
    FALSE,
    ZERO,
    MINUS_ONE,
    EMPTY_MESSAGE,
    NULL,
  }

  private static final class Native {
    final Class<?> owner;
    final String name;
    final Kind kind;
    /** The response message, for natives that answer one. */
    final Class<?> response;

    Native(Class<?> owner, String name, Kind kind) {
      this(owner, name, kind, null);
    }

    Native(Class<?> owner, String name, Kind kind, Class<?> response) {
      this.owner = owner;
      this.name = name;
      this.kind = kind;
      this.response = response;
    }
  }

  // Every native but the blocking metrics one, in table order; the language
  // identifier's read comes after its identify, and its release last.
  private static final List<Native> NATIVES = List.of(
      new Native(Decoder.class, "createOrResetDecoderNative", Kind.ZERO),
      new Native(Decoder.class, "setKeyboardLayoutNative", Kind.VOID),
      new Native(Decoder.class, "setRuntimeParamsNative", Kind.VOID),
      new Native(Decoder.class, "setDecoderExperimentParamsNative", Kind.VOID),
      new Native(Decoder.class, "getLmContentVersionNative", Kind.MINUS_ONE),
      new Native(Decoder.class, "decompressFstLanguageModelNative", Kind.FALSE),
      new Native(Decoder.class, "loadShortcutMapNative", Kind.TRUE_UNLESS_GARBAGE),
      new Native(Decoder.class, "loadEmojiShortcutMapNative", Kind.TRUE_UNLESS_GARBAGE),
      new Native(Decoder.class, "loadLanguageModelNative", Kind.TRUE_UNLESS_GARBAGE),
      new Native(Decoder.class, "unloadLanguageModelNative", Kind.VOID),
      new Native(Decoder.class, "flushPersonalizedDataToDiskNative", Kind.FALSE),
      new Native(Decoder.class, "checkSpellingNative", Kind.EMPTY_MESSAGE, KeyboardDecoder.CheckSpellingResponse.class),
      new Native(Decoder.class, "decodeNative", Kind.EMPTY_MESSAGE, KeyboardDecoder.KeyboardDecoderResponse.class),
      new Native(Decoder.class, "onKeyPressNative", Kind.EMPTY_MESSAGE, KeyboardDecoder.KeyPressResponse.class),
      new Native(Decoder.class, "recapitalizeSelectionNative", Kind.EMPTY_MESSAGE, KeyboardDecoder.RecapitalizeSelectionResponse.class),
      new Native(Decoder.class, "onScrubDeleteNative", Kind.EMPTY_MESSAGE, KeyboardDecoder.ScrubDeleteResponse.class),
      new Native(Decoder.class, "onSuggestionPressNative", Kind.EMPTY_MESSAGE, KeyboardDecoder.SuggestionPressResponse.class),
      new Native(Decoder.class, "onVoiceTranscriptionNative", Kind.EMPTY_MESSAGE, KeyboardDecoder.VoiceTranscriptionResponse.class),
      new Native(Decoder.class, "getLanguageModelsContainingTermsNative", Kind.EMPTY_MESSAGE, KeyboardDecoder.GetLanguageModelsContainingTermsResponse.class),
      new Native(Decoder.class, "parseInputContextNative", Kind.EMPTY_MESSAGE, KeyboardDecoder.ParseInputContextResponse.class),
      new Native(Decoder.class, "pruneInputContextNative", Kind.EMPTY_MESSAGE, KeyboardDecoder.PruneInputContextResponse.class),
      new Native(Decoder.class, "abortComposingNative", Kind.EMPTY_MESSAGE, KeyboardDecoder.AbortComposingResponse.class),
      new Native(Decoder.class, "getBlacklistedWordsNative", Kind.EMPTY_MESSAGE, KeyboardDecoder.GetBlacklistedWordsResponse.class),
      new Native(Decoder.class, "getDebugInputContextNative", Kind.EMPTY_MESSAGE, KeyboardDecoder.GetDebugInputContextResponse.class),
      new Native(Decoder.class, "getInputContextNative", Kind.EMPTY_MESSAGE, KeyboardDecoder.GetInputContextResponse.class),
      new Native(Decoder.class, "overrideDecodedCandidatesNative", Kind.EMPTY_MESSAGE, KeyboardDecoder.OverrideDecodedCandidatesResponse.class),
      new Native(Decoder.class, "getDebugStateNative", Kind.EMPTY_MESSAGE, KeyboardDecoder.GetDebugStateResponse.class),
      new Native(Decoder.class, "getSpatialModelVersionNative", Kind.EMPTY_MESSAGE),
      new Native(Decoder.class, "onBatchDeleteNative", Kind.EMPTY_MESSAGE, KeyboardDecoder.BatchDeleteResponse.class),
      new Native(DynamicLm.class, "openDynamicLmNative", Kind.FALSE),
      new Native(DynamicLm.class, "closeDynamicLmNative", Kind.VOID),
      new Native(DynamicLm.class, "flushDynamicLmNative", Kind.VOID),
      new Native(DynamicLm.class, "clearDynamicLmNative", Kind.VOID),
      new Native(DynamicLm.class, "getNgramFromDynamicLmNative", Kind.EMPTY_MESSAGE, KeyboardDecoder.DynamicLmGetNgramResponse.class),
      new Native(DynamicLm.class, "setNgramInDynamicLmNative", Kind.VOID),
      new Native(DynamicLm.class, "incrementNgramInDynamicLmNative", Kind.EMPTY_MESSAGE, KeyboardDecoder.DynamicLmIncrementNgramResponse.class),
      new Native(DynamicLm.class, "pruneDynamicLmIfNeededNative", Kind.VOID),
      new Native(DynamicLm.class, "iterateOverDynamicLmNative", Kind.EMPTY_MESSAGE, KeyboardDecoder.DynamicLmIterateResponse.class),
      new Native(DynamicLm.class, "getDynamicLmStatsNative", Kind.EMPTY_MESSAGE, KeyboardDecoder.DynamicLmStats.class),
      new Native(LanguageIdentifier.class, "identifyLanguageNative", Kind.NULL),
      new Native(LanguageIdentifier.class, "readLanguageIdentifierNative", Kind.VOID),
      new Native(LanguageIdentifier.class, "releaseLanguageIdentifierNative", Kind.VOID));

  private static Method find(Native n) {
    for (Method m : n.owner.getDeclaredMethods()) {
      if (m.getName().equals(n.name)) {
        return m;
      }
    }
    throw new AssertionError("no method " + n.name);
  }

  /**
   * Every native with an empty array, a null array and garbage answers as its
   * type and the decisions say; message answers are zero-length (the empty
   * message) or, for the user models' iteration, the empty word.
   */
  @Test
  @Order(2)
  void everyNativeAnswersWithoutADecoder() throws Exception {
    assertEquals(42, NATIVES.size());
    for (Native n : NATIVES) {
      Method method = find(n);
      boolean takesRequest = method.getParameterCount() == 1;
      byte[][] inputs = takesRequest ? new byte[][] {new byte[0], null, GARBAGE} : new byte[][] {null};
      for (byte[] input : inputs) {
        String what = n.name + " with " + (input == null ? "null" : input.length + " bytes");
        Object answer;
        try {
          answer = takesRequest ? method.invoke(null, (Object) input) : method.invoke(null);
        } catch (InvocationTargetException e) {
          throw new AssertionError(what + " threw", e.getCause());
        }
        boolean garbage = input == GARBAGE;
        switch (n.kind) {
          case VOID:
            assertNull(answer, what);
            break;
          case TRUE_UNLESS_GARBAGE:
            assertEquals(!garbage, answer, what);
            break;
          case FALSE:
            assertEquals(false, answer, what);
            break;
          case ZERO:
            assertEquals(0L, answer, what);
            break;
          case MINUS_ONE:
            assertEquals(-1L, answer, what);
            break;
          case NULL:
            assertNull(answer, what);
            break;
          case EMPTY_MESSAGE:
            assertNotNull(answer, what);
            byte[] message = (byte[]) answer;
            if (n.response != null) {
              // Parses as the native's response message.
              n.response.getMethod("parseFrom", byte[].class).invoke(null, (Object) message);
            }
            if (n.name.equals("iterateOverDynamicLmNative") && !garbage) {
              // Not open: the response's word is the empty string.
              assertArrayEquals(new byte[] {0x0a, 0x00}, message, what);
              assertEquals("", KeyboardDecoder.DynamicLmIterateResponse.parseFrom(message).getTerm());
            } else {
              assertEquals(0, message.length, what);
            }
            break;
        }
      }
    }
    assertFalse(hasCurrentDecoder());
  }

  @Test
  @Order(3)
  void aDecoderIsCreatedAndBadParametersLeaveItCurrent() throws Exception {
    assertEquals(0L, Decoder.createOrResetDecoderNative(decoderParams("en", "US")));
    assertTrue(hasCurrentDecoder());
    // No language is loaded: the adaptation state has nowhere to go.
    assertFalse(Decoder.flushPersonalizedDataToDiskNative());
    // Adaptation settings among the runtime parameters reach the learner.
    AdaptationSettings adaptation =
        AdaptationSettings.newBuilder()
            .setAutocorrection(
                AutocorrectionAdaptationSettings.newBuilder().setEnabled(true).setMaxPenalty(7))
            .build();
    Decoder.setRuntimeParamsNative(
        KeyboardRuntimeParams.newBuilder().setAdaptationSettings(adaptation).build().toByteArray());
    assertEquals(
        adaptation,
        GetDebugStateResponse.parseFrom(Decoder.getDebugStateNative())
            .getAdaptationDebugState()
            .getSettings());
    // Context tracking is off: only version 0 comes back.
    KeyboardDecoderResponse untracked =
        KeyboardDecoderResponse.parseFrom(Decoder.decodeNative(new byte[0]));
    assertTrue(untracked.hasClientDiff());
    assertEquals(0, untracked.getClientDiff().getInputContextVersion());
    assertFalse(untracked.hasMetadata());

    // No language_params, and an entry without a language code.
    assertEquals(0L, Decoder.createOrResetDecoderNative(new byte[0]));
    assertEquals(0L, Decoder.createOrResetDecoderNative(decoderParams("", "US")));
    assertTrue(hasCurrentDecoder());
  }

  @Test
  @Order(4)
  void mainModelsCannotLoadYetOtherTypesAreAccepted() {
    assertTrue(Decoder.loadLanguageModelNative(descriptor(LanguageModelType.BLACKLIST, "/x/blacklist")));
    assertFalse(Decoder.loadLanguageModelNative(descriptor(LanguageModelType.MAIN, "/x/en-model")));
    Decoder.unloadLanguageModelNative(descriptor(LanguageModelType.MAIN, "/x/en-model"));
    assertEquals(0, Decoder.getSpatialModelVersionNative().length);
  }

  @Test
  @Order(5)
  void aSecondInitLeavesANewEmptyRegistry() throws Exception {
    assertTrue(hasCurrentDecoder());
    assertEquals(JNI_VERSION_1_4, JniUtil.init(bytes("/nonexistent/second")));
    assertFalse(hasCurrentDecoder());
    assertEquals(0, Decoder.decodeNative(new byte[0]).length);
    assertFalse(Decoder.flushPersonalizedDataToDiskNative());
    assertEquals(0L, Decoder.createOrResetDecoderNative(decoderParams("de", "DE")));
    assertTrue(hasCurrentDecoder());
  }

  /** A packed model file's header with a parameters part holding the version. */
  private static byte[] packedModel(int contentVersion) {
    byte[] params = {0x70, (byte) contentVersion};  // field 14, a small varint
    byte[] header = {
      0x06, 0x6f, 0x50, 0x07, 2, 0, 0, 0, 0x40, 0x04, 0, 0, 0, 0, 0, 0, (byte) params.length, 0, 0, 0
    };
    byte[] file = new byte[header.length + params.length + 4];
    System.arraycopy(header, 0, file, 0, header.length);
    System.arraycopy(params, 0, file, header.length, params.length);
    return file;
  }

  /** packedModel(42), compressed with xz. */
  private static final byte[] XZ_MODEL = {
    -3, 55, 122, 88, 90, 0, 0, 4, -26, -42, -76, 70, 2, 0, 33, 1, 22, 0, 0, 0, 116, 47, -27, -93,
    -32, 0, 25, 0, 20, 93, 0, 3, 28, -57, 13, -17, -10, -105, 40, 11, 86, -98, -7, 76, 93, 8, 60,
    -116, 48, -35, -96, 0, -85, -125, 92, -47, 109, -113, -88, -127, 0, 1, 48, 26, -94, 122, -94, 2,
    31, -74, -13, 125, 1, 0, 0, 0, 0, 4, 89, 90
  };

  @Test
  @Order(6)
  void contentVersionsAndDecompression(@TempDir Path models) throws IOException {
    assertEquals(-1L, Decoder.getLmContentVersionNative(
        descriptor(LanguageModelType.MAIN, models.resolve("absent").toString())));
    assertEquals(-1L, Decoder.getLmContentVersionNative(
        descriptor(LanguageModelType.MAIN, models.toString())));
    Path packed = models.resolve("en.dict");
    Files.write(packed, packedModel(77));
    assertEquals(77L, Decoder.getLmContentVersionNative(
        descriptor(LanguageModelType.MAIN, packed.toString())));

    Path compressed = models.resolve("de.dict");
    Files.write(compressed, XZ_MODEL);
    assertEquals(-1L, Decoder.getLmContentVersionNative(
        descriptor(LanguageModelType.MAIN, compressed.toString())));
    assertTrue(Decoder.decompressFstLanguageModelNative(
        descriptor(LanguageModelType.MAIN, compressed.toString())));
    assertArrayEquals(packedModel(42), Files.readAllBytes(compressed));
    assertFalse(Files.exists(models.resolve("de.dict.tmp")));
    assertEquals(42L, Decoder.getLmContentVersionNative(
        descriptor(LanguageModelType.MAIN, compressed.toString())));
    // Plain now: a second decompression fails and changes nothing.
    assertFalse(Decoder.decompressFstLanguageModelNative(
        descriptor(LanguageModelType.MAIN, compressed.toString())));
    assertArrayEquals(packedModel(42), Files.readAllBytes(compressed));
  }

  @Test
  @Order(7)
  void identifyAfterAFailedReadAndAfterRelease() throws Exception {
    byte[] read = RawFileReadRequest.newBuilder()
        .setFilePath("/nonexistent/langid.model").setOffset(4096).build().toByteArray();
    LanguageIdentifier.readLanguageIdentifierNative(read);
    byte[] answer = LanguageIdentifier.identifyLanguageNative(new byte[0]);
    assertNotNull(answer);
    LanguageIdentificationResponse response = LanguageIdentificationResponse.parseFrom(answer);
    assertTrue(response.hasSuccess());
    assertFalse(response.getSuccess());
    assertFalse(response.hasLanguageCode());
    LanguageIdentifier.releaseLanguageIdentifierNative();
    assertNull(LanguageIdentifier.identifyLanguageNative(new byte[0]));
  }

  private static void assertThreeTermsInOrder() throws Exception {
    byte[] request = GetLanguageModelsContainingTermsRequest.newBuilder()
        .addTerms("one").addTerms("two").addTerms("three").build().toByteArray();
    GetLanguageModelsContainingTermsResponse response = GetLanguageModelsContainingTermsResponse
        .parseFrom(Decoder.getLanguageModelsContainingTermsNative(request));
    assertEquals(3, response.getResultsCount());
    assertEquals("one", response.getResults(0).getTerm());
    assertEquals("two", response.getResults(1).getTerm());
    assertEquals("three", response.getResults(2).getTerm());
    for (var result : response.getResultsList()) {
      assertEquals(0, result.getLanguageModelsCount());
    }
  }

  @Test
  @Order(8)
  void threeTermsGiveThreeEntriesWithAndWithoutADecoder() throws Exception {
    assertEquals(JNI_VERSION_1_4, JniUtil.init(bytes("/nonexistent/third")));
    assertThreeTermsInOrder();
    Decoder.createOrResetDecoderNative(decoderParams("en", "US"));
    assertTrue(hasCurrentDecoder());
    assertThreeTermsInOrder();
  }

  /**
   * Eight threads call natives while one creates and resets decoders 100
   * times, half of them in another language (destroyed on a thread of their
   * own): every answer parses and nothing crashes.
   */
  @Test
  @Order(9)
  void nativesRunWhileDecodersAreReplaced() throws Exception {
    AtomicReference<Throwable> failure = new AtomicReference<>();
    AtomicInteger answers = new AtomicInteger();
    Thread[] callers = new Thread[8];
    final boolean[] stop = {false};
    for (int i = 0; i < callers.length; i++) {
      final int which = i;
      callers[i] = new Thread(() -> {
        try {
          while (!stopped(stop)) {
            KeyboardDecoderResponse.parseFrom(Decoder.decodeNative(new byte[0]));
            GetDebugStateResponse.parseFrom(Decoder.getDebugStateNative());
            KeyboardDecoder.KeyPressResponse.parseFrom(Decoder.onKeyPressNative(new byte[0]));
            if (which % 2 == 0) {
              Decoder.setRuntimeParamsNative(new byte[0]);
              Decoder.flushPersonalizedDataToDiskNative();
            } else {
              Decoder.setKeyboardLayoutNative(new byte[0]);
              Decoder.loadLanguageModelNative(descriptor(LanguageModelType.BLACKLIST, "/x/b"));
            }
            answers.addAndGet(3);
          }
        } catch (Throwable t) {
          failure.compareAndSet(null, t);
        }
      });
      callers[i].start();
    }
    for (int k = 0; k < 100; k++) {
      Decoder.createOrResetDecoderNative(decoderParams(k % 2 == 0 ? "en" : "de", "US"));
    }
    synchronized (stop) {
      stop[0] = true;
    }
    for (Thread caller : callers) {
      caller.join();
    }
    if (failure.get() != null) {
      throw new AssertionError("a caller failed", failure.get());
    }
    assertTrue(answers.get() > 0);
    assertTrue(hasCurrentDecoder());
    assertFalse(new File(crashDirectory.toFile(), "crash_info").exists());
  }

  private static boolean stopped(boolean[] stop) {
    synchronized (stop) {
      return stop[0];
    }
  }

  /** With no event recorded, the metrics native waits. */
  @Test
  @Order(10)
  void metricsWaitUntilAnEventIsRecorded() throws Exception {
    Thread waiter = new Thread(Decoder::getMetricsInfoBlockingNative);
    waiter.setDaemon(true);
    waiter.start();
    waiter.join(300);
    assertTrue(waiter.isAlive());
  }
  private static DecoderRequestMetadata order(long requestOrder, int version) {
    return DecoderRequestMetadata.newBuilder()
        .setRequestOrder(requestOrder)
        .setDecoderContextVersion(version)
        .build();
  }

  private static InputContext storedContext() throws InvalidProtocolBufferException {
    return GetInputContextResponse.parseFrom(
            Decoder.getInputContextNative(GetInputContextRequest.getDefaultInstance().toByteArray()))
        .getInputContext();
  }

  private static void setTracking(boolean track) {
    Decoder.setRuntimeParamsNative(
        KeyboardRuntimeParams.newBuilder()
            .setTrackInputContext(track)
            .setMaxContextLength(10)
            .setPrunedContextLength(5)
            .setMaxHistoryDepth(10)
            .setPrunedHistoryDepth(5)
            .setInputContextHistorySize(2)
            .build()
            .toByteArray());
  }

  /** The decoder's copy of the text around the cursor, kept between requests. */
  @Test
  @Order(11)
  void inputContextIsParsedStoredAndHandedOut() throws Exception {
    assertEquals(0L, Decoder.createOrResetDecoderNative(
        KeyboardDecoderParams.newBuilder()
            .addLanguageParams(
                KeyboardLanguageParams.newBuilder()
                    .setLanguageCode("en")
                    .setRegion("US")
                    .setStandaloneCharacters(".,!? "))
            .build()
            .toByteArray()));
    byte[] parse = ParseInputContextRequest.newBuilder()
        .setTextBeforeCursor("Hello wor")
        .setTextAfterCursor("ld")
        .setMetadata(order(1, 0))
        .build()
        .toByteArray();

    setTracking(false);
    ParseInputContextResponse untracked =
        ParseInputContextResponse.parseFrom(Decoder.parseInputContextNative(parse));
    assertEquals(ParseInputContextResponse.Status.TRACKING_OFF, untracked.getStatus());
    assertEquals(0, storedContext().getSpansCount());

    setTracking(true);
    BatchDeleteResponse emptyStore = BatchDeleteResponse.parseFrom(Decoder.onBatchDeleteNative(
        BatchDeleteRequest.newBuilder().setMetadata(order(1, 0)).build().toByteArray()));
    assertEquals(1, emptyStore.getInputContextError());

    ParseInputContextResponse parsed =
        ParseInputContextResponse.parseFrom(Decoder.parseInputContextNative(parse));
    assertEquals(ParseInputContextResponse.Status.PARSED, parsed.getStatus());
    assertEquals("wor", parsed.getComposingTextBeforeCursor());
    assertEquals("ld", parsed.getComposingTextAfterCursor());
    assertEquals(KeyboardDecoder.ShiftState.UNSHIFTED, parsed.getShiftState());
    assertEquals(1, parsed.getInputContextVersion());

    GetInputContextResponse got = GetInputContextResponse.parseFrom(
        Decoder.getInputContextNative(GetInputContextRequest.getDefaultInstance().toByteArray()));
    InputContext context = got.getInputContext();
    List<String> texts = new ArrayList<>();
    for (TextSpan span : context.getSpansList()) texts.add(span.getText());
    assertEquals(List.of("Hello", " ", "world"), texts);
    assertEquals(2, context.getStartOfSelectionSpanIndex());
    assertEquals(3, context.getStartOfSelectionCharacterIndex());
    // No main model loads yet, so no decoder has a language to report.
    assertEquals(0, got.getMetadata().getLanguageCodesCount());

    GetDebugInputContextResponse debug =
        GetDebugInputContextResponse.parseFrom(Decoder.getDebugInputContextNative());
    assertEquals("Aaaaa", debug.getInputContexts(0).getSpans(0).getText());
    assertEquals("aaaaa", debug.getInputContexts(0).getSpans(2).getText());

    BatchDeleteResponse stale = BatchDeleteResponse.parseFrom(Decoder.onBatchDeleteNative(
        BatchDeleteRequest.newBuilder().setMetadata(order(0, 1)).build().toByteArray()));
    assertTrue(stale.hasClientDiff());
    assertEquals(0, stale.getClientDiff().getInputContextVersion());

    PruneInputContextResponse under = PruneInputContextResponse.parseFrom(
        Decoder.pruneInputContextNative(PruneInputContextRequest.newBuilder()
            .setInputContext(InputContext.newBuilder()
                .addSpans(TextSpan.newBuilder().setText("Hi"))
                .setEndOfComposingSpanIndex(1))
            .build()
            .toByteArray()));
    assertEquals(0, under.getSerializedSize());
    PruneInputContextResponse over = PruneInputContextResponse.parseFrom(
        Decoder.pruneInputContextNative(
            PruneInputContextRequest.newBuilder().setInputContext(context).build().toByteArray()));
    assertTrue(over.getWasPruned());
    assertTrue(over.getInputContext().getSpansCount() < context.getSpansCount());

    AbortComposingResponse staleAbort = AbortComposingResponse.parseFrom(
        Decoder.abortComposingNative(
            AbortComposingRequest.newBuilder().setMetadata(order(0, 1)).build().toByteArray()));
    assertEquals(0, staleAbort.getClientDiff().getInputContextVersion());
    assertEquals(context, storedContext());
    AbortComposingResponse aborted = AbortComposingResponse.parseFrom(
        Decoder.abortComposingNative(
            AbortComposingRequest.newBuilder().setMetadata(order(2, 1)).build().toByteArray()));
    assertEquals(2, aborted.getClientDiff().getInputContextVersion());
    InputContext reparsed = storedContext();
    assertEquals(1, reparsed.getSpansCount());
    assertTrue(reparsed.getSpans(0).getFollowsPrunedText());
  }

  /**
   * decodeNative with no language loaded (as the library runs until the FST
   * decoder loads models): a shortcut typed key by key comes back as its
   * expansion, and a finished gesture is stored under a new version.
   */
  @Test
  @Order(12)
  void decodeAnswersShortcutsAndFinishedGestures() throws Exception {
    assertEquals(0L, Decoder.createOrResetDecoderNative(
        KeyboardDecoderParams.newBuilder()
            .addLanguageParams(
                KeyboardLanguageParams.newBuilder()
                    .setLanguageCode("en")
                    .setRegion("US")
                    .setSpaceDelimited(true)
                    .setStandaloneCharacters(".,!? "))
            .build()
            .toByteArray()));
    setTracking(true);
    assertTrue(Decoder.loadShortcutMapNative(ShortcutMap.newBuilder()
        .addShortcuts("omw")
        .addExpansions("on my way")
        .build()
        .toByteArray()));
    ParseInputContextResponse parsed = ParseInputContextResponse.parseFrom(
        Decoder.parseInputContextNative(ParseInputContextRequest.newBuilder()
            .setTextBeforeCursor("Hi ")
            .setMetadata(order(1, 0))
            .build()
            .toByteArray()));
    assertEquals(1, parsed.getInputContextVersion());
    int version = 1;
    for (char key : "omw".toCharArray()) {
      KeyboardDecoder.KeyPressResponse pressed = KeyboardDecoder.KeyPressResponse.parseFrom(
          Decoder.onKeyPressNative(KeyboardDecoder.KeyPressRequest.newBuilder()
              .setTouchData(TouchData.newBuilder().addTouchPoints(
                  TouchPoint.newBuilder().setAction(TouchAction.DOWN).setKeyCode(key).setX(10).setY(10)))
              .setMetadata(order(version + 1, version))
              .build()
              .toByteArray()));
      assertEquals(version + 1, pressed.getClientDiff().getInputContextVersion());
      version++;
    }

    KeyboardDecoderResponse decoded = KeyboardDecoderResponse.parseFrom(Decoder.decodeNative(
        KeyboardDecoderRequest.newBuilder()
            .setNumCandidates(3)
            .setMetadata(order(5, 4))
            .build()
            .toByteArray()));
    assertEquals(5, decoded.getClientDiff().getInputContextVersion());
    List<String> texts = new ArrayList<>();
    for (DecodedCandidate candidate : decoded.getClientDiff().getSuggestionDiff().getCandidatesList()) {
      texts.add(candidate.getText());
    }
    assertEquals(List.of("on my way"), texts);

    TouchData.Builder gesture = TouchData.newBuilder().setIsGesture(true);
    gesture.addTouchPoints(TouchPoint.newBuilder().setAction(TouchAction.DOWN).setX(10).setY(20));
    gesture.addTouchPoints(TouchPoint.newBuilder().setAction(TouchAction.MOVE).setX(60).setY(25));
    gesture.addTouchPoints(TouchPoint.newBuilder().setAction(TouchAction.UP).setX(120).setY(30));
    KeyboardDecoderResponse ended = KeyboardDecoderResponse.parseFrom(Decoder.decodeNative(
        KeyboardDecoderRequest.newBuilder()
            .setNumCandidates(3)
            .setTouchData(gesture)
            .setMetadata(order(6, 5))
            .build()
            .toByteArray()));
    assertEquals(6, ended.getClientDiff().getInputContextVersion());
    assertEquals(0, ended.getInputContextError());
    boolean stored = false;
    for (TextSpan span : storedContext().getSpansList()) {
      if (span.getTouchData().getIsGesture() && span.getTouchData().getTouchPointsCount() == 3) {
        stored = true;
      }
    }
    assertTrue(stored);
  }
}
